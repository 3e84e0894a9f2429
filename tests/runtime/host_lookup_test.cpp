// The system's resolver as the network camera's reader asks it: names from the hosts file and
// numeric addresses come back as addresses, a name that cannot exist (RFC 6761's .invalid) as
// the resolver's reason. Each call returns when the resolver answers; nothing here waits a time.

#include "runtime/host_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace movarix {
namespace {

struct Found {
  const char* host;
  QHostAddress expected;  // an address that must be among those found; null: any loopback one
};

TEST(LookUpHost, NamesAndNumericAddressesGiveTheirAddresses) {
  const Found rows[] = {
      {"localhost", QHostAddress()},
      {"127.0.0.1", QHostAddress(QStringLiteral("127.0.0.1"))},
      {"192.0.2.7", QHostAddress(QStringLiteral("192.0.2.7"))},
      {"::1", QHostAddress(QHostAddress::LocalHostIPv6)},
  };
  for (const Found& row : rows) {
    SCOPED_TRACE(row.host);
    QString error;
    const std::vector<QHostAddress> found = lookUpHost(row.host, 554, &error);
    if (row.expected.isNull()) {
      ASSERT_FALSE(found.empty());
      EXPECT_TRUE(std::all_of(found.begin(), found.end(),
                              [](const QHostAddress& address) { return address.isLoopback(); }));
    } else {
      EXPECT_NE(std::find(found.begin(), found.end(), row.expected), found.end());
    }
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // Each address once, though the hosts file may list one twice.
    for (auto at = found.begin(); at != found.end(); ++at) {
      EXPECT_EQ(std::count(at, found.end(), *at), 1) << at->toString().toStdString();
    }
  }
}

TEST(LookUpHost, AnUnknownNameGivesTheResolversReason) {
  QString error;
  EXPECT_TRUE(lookUpHost("no-such-host.invalid", 80, &error).empty());
  EXPECT_FALSE(error.isEmpty());
  // Without a place for the reason, the answer is still none.
  EXPECT_TRUE(lookUpHost("no-such-host.invalid", 80, nullptr).empty());
}

}  // namespace
}  // namespace movarix
