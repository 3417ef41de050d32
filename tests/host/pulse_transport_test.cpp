/*
 * Checks transportName against a table in which each row gives a label, the facts of a sink and
 * the expected name. A small helper lets a lambda edit a default SinkFacts, so a row states only
 * the fields that matter to it. Several rows carry conflicting clues and so fix which clue wins.
 */
#include "host/pulse_transport.h"

#include <gtest/gtest.h>

namespace zorva::host {
namespace pulse_transport_test {

SinkFacts facts(std::function<void(SinkFacts&)> edit) {
  SinkFacts f;
  edit(f);
  return f;
}

TEST(PulseTransportTest, NamesEachKindOfSink) {
  struct Case {
    const char* what;
    SinkFacts facts;
    const char* transport;
  };
  const std::vector<Case> cases = {
      {"properties unreadable", facts([](SinkFacts& f) {
         // An unreadable sink must come out as "unknown" even though its bus says usb.
         f.readable = false;
         f.bus = "usb";
       }),
       "unknown"},
      {"usb headset", facts([](SinkFacts& f) {
         f.bus = "usb";
         f.formFactor = "headset";
       }),
       "usb"},
      {"bluetooth speaker", facts([](SinkFacts& f) {
         f.bus = "bluetooth";
         f.api = "bluez";
       }),
       "bluetooth"},
      {"null sink", facts([](SinkFacts& f) {
         f.driver = "module-null-sink.c";
         f.deviceClass = "abstract";
       }),
       "virtual"},
      {"combine sink", facts([](SinkFacts& f) {
         f.driver = "module-combine-sink.c";
         f.deviceClass = "filter";
       }),
       "aggregate"},
      {"combine sink marked abstract", facts([](SinkFacts& f) {
         // The null sink above is abstract too, but here the combine driver has to win over the
         // device class, giving "aggregate" and not "virtual".
         f.driver = "module-combine-sink.c";
         f.deviceClass = "abstract";
       }),
       "aggregate"},
      {"raop sink", facts([](SinkFacts& f) { f.driver = "module-raop-sink.c"; }), "airPlay"},
      {"raop by api", facts([](SinkFacts& f) {
         // No driver is given, so the api alone must lead to "airPlay" in spite of the abstract
         // class.
         f.api = "raop";
         f.deviceClass = "abstract";
       }),
       "airPlay"},
      {"hdmi port", facts([](SinkFacts& f) {
         f.bus = "pci";
         // The pci bus and internal form factor also appear in the built-in row below; the hdmi
         // port name is what turns this one into "display".
         f.activePortName = "hdmi-output-0";
         f.formFactor = "internal";
       }),
       "display"},
      {"displayport description", facts([](SinkFacts& f) {
         f.activePortName = "[Out] HDMI1";
         f.activePortDescription = "DisplayPort";
       }),
       "display"},
      {"hdmi profile", facts([](SinkFacts& f) { f.profileName = "output:hdmi-stereo-extra1"; }), "display"},
      {"internal card", facts([](SinkFacts& f) {
         f.bus = "pci";
         f.formFactor = "internal";
         f.activePortName = "analog-output-speaker";
       }),
       "builtIn"},
      {"usb beats display port name", facts([](SinkFacts& f) {
         // The same port name gives "display" on the pci row, but a usb bus outranks it.
         f.bus = "usb";
         f.activePortName = "hdmi-output-0";
       }),
       "usb"},
      {"thunderbolt dock", facts([](SinkFacts& f) { f.bus = "thunderbolt"; }), "other"},
      {"nothing known", SinkFacts{}, "other"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(transportName(c.facts), c.transport) << c.what;
}

}  // namespace pulse_transport_test
}  // namespace zorva::host
