// texts_address_test.cc: the daemon's numbered texts and the address it
// announces.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "pelk.h"

namespace {

TEST(GetMessage, HelpLabelsAndUnknownNumbers) {
  struct Case {
    uint32_t number;
    const char* text;
  } cases[] = {{106, "Usage"},   {107, "Type"},         {108, "TRUE"},        {109, "FALSE"},
               {110, "Value"},   {111, "Range"},        {112, "switch"},      {113, "Boolean"},
               {114, "StartupOnly"}, {116, "Informational"}, {0, ""}, {102, ""}, {126, ""},
               {0xFFFFFFFF, ""}};
  for (const Case& c : cases) EXPECT_STREQ(getMessage(c.number), c.text) << c.number;
  // Every help number the daemon's switch rows name has a text.
  for (uint32_t n : {103u, 104u, 105u, 117u, 118u, 119u, 120u, 121u, 122u, 125u})
    EXPECT_STRNE(getMessage(n), "") << n;
}

TEST(GetAgentIPAddress, FillsTheRecordAndTheText) {
  unsigned char record[16];
  char text[129];
  std::memset(record, 0xAA, sizeof record);
  ipAddr[0] = '\0';
  ASSERT_NE(GetAgentIPAddress(record, text), 0);  // loopback at least
  struct in_addr fromText;
  ASSERT_EQ(inet_pton(AF_INET, text, &fromText), 1) << text;
  EXPECT_EQ(std::memcmp(record + 4, &fromText, 4), 0);  // the second word is the address
  uint16_t family;
  std::memcpy(&family, record, 2);
  EXPECT_EQ(family, AF_INET);

  // The --ip address wins; a value that is no address falls back.
  std::snprintf(ipAddr, sizeof ipAddr, "%s", "192.0.2.7");
  ASSERT_NE(GetAgentIPAddress(record, text), 0);
  EXPECT_STREQ(text, "192.0.2.7");
  std::snprintf(ipAddr, sizeof ipAddr, "%s", "not-an-address");
  ASSERT_NE(GetAgentIPAddress(record, text), 0);
  EXPECT_STRNE(text, "not-an-address");
  ipAddr[0] = '\0';
  EXPECT_EQ(GetAgentIPAddress(nullptr, text), 0);
}

}  // namespace
