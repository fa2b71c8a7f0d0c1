// connection_auth_test.cc: the Connection-record forms fill the record only
// on success and close what they opened. Built with a stand-in record that
// has the authentication fields.

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "auth.h"
#include "connection.h"
#include "resource_list_fake.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Builds credential records, a 16-bit length in host byte order and then the text without a
// terminator, and uses them to drive the Connection forms through refused logins and a first
// contact.
std::vector<uint8_t> Record(const char *text) {
  uint16_t length = static_cast<uint16_t>(strlen(text));
  std::vector<uint8_t> record(sizeof length + length);
  memcpy(record.data(), &length, sizeof length);
  memcpy(record.data() + sizeof length, text, length);
  return record;
}

TEST(ConnectionAuth, RefusalLeavesTheRecordAlone) {
  Connection connection = {};
  // A marker that a filled-in login would overwrite; it must still be there after the refusals.
  connection.userId = 0xFFFFFFFFu;
  std::vector<uint8_t> credential = Record("secret");
  EXPECT_EQ(CONN_ValidateAuthentication(&connection, credential.data(), "root", 3),
            VORN_ERR_OPTION_NOT_SUPPORTED);
  // Kind 5 is a known kind, but "root" is not the principal's name, so the error differs from that
  // of kind 3.
  EXPECT_EQ(CONN_ValidateAuthentication(&connection, credential.data(), "root", 5),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(CONN_ValidateAuthentication(nullptr, credential.data(), "root", 3),
            VORN_ERR_OPTION_NOT_SUPPORTED);
  // The kind is judged before the missing record: 3 gave the option error above, while 1 gets as
  // far as the parameter error.
  EXPECT_EQ(CONN_ValidateAuthentication(nullptr, credential.data(), "root", 1),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(connection.userId, 0xFFFFFFFFu);
  EXPECT_EQ(connection.userName, nullptr);
  EXPECT_EQ(ClosePAMSession(&connection), 0u);
  EXPECT_EQ(ClosePAMSession(nullptr), 0u);
}

TEST(ConnectionAuth, FirstContactUsesTheConnectionsIdentity) {
  FakeResourceListSetUp();  // no DRAV volume: nothing to touch
  Connection connection = {};
  connection.fsUserId = 1234;
  EXPECT_EQ(InitDRAVFSConnection(&connection), 0u);
  EXPECT_EQ(InitDRAVFSConnection(nullptr), VORN_ERR_INTERNAL);
}

}  // namespace
