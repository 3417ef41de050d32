// Runs the preferences probe, a second process that opens the same INI file (see
// tests/platform/preferences_probe.cpp), and returns its standard output without the line end.
// The including test target defines ZORVA_PREFERENCES_PROBE as the probe's path.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <string>
#include <vector>

namespace zorva::testing {

inline std::string run_preferences_probe(const std::vector<std::string>& args) {
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  QProcess probe;
  probe.start(QStringLiteral(ZORVA_PREFERENCES_PROBE), list);
  EXPECT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  return probe.readAllStandardOutput().trimmed().toStdString();
}

}  // namespace zorva::testing
