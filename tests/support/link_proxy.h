// A loopback TCP relay between the application and a server, whose link can be cut: while cut,
// whatever either side sends is dropped and no connection is closed, as when a network goes down
// under open sockets; connections made meanwhile are accepted and then hear nothing. Qt sockets,
// served while the test pumps Qt; test thread only.
#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <vector>

namespace zorva::testing {

class LinkProxy {
 public:
  explicit LinkProxy(quint16 server_port) : server_port_(server_port) {
    EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] { accept(); });
  }

  // "http://127.0.0.1:<port>", for the application's configuration.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(listener_.serverPort()); }
  void cut(bool down) { down_ = down; }
  // Connections accepted so far.
  std::size_t connections() const { return pairs_.size(); }

 private:
  struct Pair {
    QPointer<QTcpSocket> near;  // the application's
    std::unique_ptr<QTcpSocket> far;
  };

  void accept() {
    while (QTcpSocket* near = listener_.nextPendingConnection()) {
      auto pair = std::make_shared<Pair>();
      pair->near = near;
      pair->far = std::make_unique<QTcpSocket>();
      pair->far->connectToHost(QHostAddress::LocalHost, server_port_);
      relay(near, pair->far.get());
      relay(pair->far.get(), near);
      pairs_.push_back(pair);
    }
  }

  void relay(QTcpSocket* from, QTcpSocket* to) {
    QPointer<QTcpSocket> target = to;
    QObject::connect(from, &QTcpSocket::readyRead, from, [this, from, target] {
      const QByteArray bytes = from->readAll();
      if (!down_ && target) target->write(bytes);
    });
    QObject::connect(from, &QTcpSocket::disconnected, from, [this, target] {
      if (!down_ && target) target->disconnectFromHost();
    });
  }

  quint16 server_port_;
  QTcpServer listener_;
  bool down_ = false;
  std::vector<std::shared_ptr<Pair>> pairs_;
};

}  // namespace zorva::testing
