// pam_session.cc: the agent's PAM conversation and the transaction kept
// for each connection.
//
// The credential copy handed to PAM lives in a VornPamConversation that
// the transaction owns. It is wiped and dropped as soon as authentication
// is over, so it does not sit in memory for the life of the connection; a
// later prompt (a module asking again during session set-up) then gets no
// credential. The record itself must live until pam_end, because PAM keeps
// a pointer to it; it is found again through the PAM_CONV item.

#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

#include "auth.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

VornPamConversation *NewConversation(const char *credential) {
  auto *conversation =
      static_cast<VornPamConversation *>(MemCalloc(1, sizeof(VornPamConversation)));
  if (conversation == nullptr) return nullptr;
  size_t length = strlen(credential);
  conversation->credential = static_cast<char *>(MemAlloc(length + 1));
  if (conversation->credential == nullptr) {
    MemFree(conversation);
    return nullptr;
  }
  memcpy(conversation->credential, credential, length + 1);
  conversation->length = static_cast<uint32_t>(length);
  return conversation;
}

void DropCredential(VornPamConversation *conversation) {
  if (conversation == nullptr || conversation->credential == nullptr) return;
  explicit_bzero(conversation->credential, static_cast<size_t>(conversation->length) + 1);
  MemFree(conversation->credential);
  conversation->credential = nullptr;
  conversation->length = 0;
}

void FreeConversation(VornPamConversation *conversation) {
  if (conversation == nullptr) return;
  DropCredential(conversation);
  MemFree(conversation);
}

// The conversation data of a transaction the agent started, or nullptr.
VornPamConversation *ConversationOf(pam_handle_t *handle) {
  const void *item = nullptr;
  if (VornPam.pam_get_item(handle, PAM_CONV, &item) != PAM_SUCCESS || item == nullptr)
    return nullptr;
  const auto *conv = static_cast<const struct pam_conv *>(item);
  if (conv->conv != vorn_pam_convfn) return nullptr;
  return static_cast<VornPamConversation *>(conv->appdata_ptr);
}

void FreeResponses(struct pam_response *responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp == nullptr) continue;
    explicit_bzero(responses[i].resp, strlen(responses[i].resp));
    free(responses[i].resp);
  }
  free(responses);
}

// Sets every byte of the caller's text up to its terminator to 0 on return.
class WipeOnReturn {
 public:
  explicit WipeOnReturn(char *text) : text_(text) {}
  WipeOnReturn(const WipeOnReturn &) = delete;
  WipeOnReturn &operator=(const WipeOnReturn &) = delete;
  ~WipeOnReturn() {
    if (text_ != nullptr) explicit_bzero(text_, strlen(text_));
  }

 private:
  char *text_;
};

// pam_authenticate on the caller's thread alone: PAM keeps its state per
// transaction, and a failing module's delay (pam_faildelay, pam_unix's
// own) must cost only this login, so no lock of the agent is held around
// the conversation. The credential copy is dropped as soon as the call
// returns.
int Authenticate(pam_handle_t *handle, VornPamConversation *conversation,
                 const char **failedCall) {
  int rc = VornPam.pam_authenticate(handle, 0);
  DropCredential(conversation);
  if (rc != PAM_SUCCESS) *failedCall = "pam_authenticate";
  return rc;
}

}  // namespace

extern "C" int vorn_pam_convfn(int messageCount, const struct pam_message **messages,
                               struct pam_response **responses, void *appData) {
  if (messageCount <= 0 || messageCount > PAM_MAX_NUM_MSG || messages == nullptr ||
      responses == nullptr)
    return PAM_CONV_ERR;
  const auto *conversation = static_cast<const VornPamConversation *>(appData);
  auto *replies = static_cast<struct pam_response *>(
      calloc(static_cast<size_t>(messageCount), sizeof(struct pam_response)));
  if (replies == nullptr) return PAM_CONV_ERR;

  bool ok = true;
  for (int i = 0; i < messageCount && ok; ++i) {
    const struct pam_message *message = messages[i];
    if (message == nullptr) {
      ok = false;
      break;
    }
    switch (message->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON:
        if (conversation == nullptr || conversation->credential == nullptr) {
          ok = false;
          break;
        }
        replies[i].resp = static_cast<char *>(malloc(conversation->length + 1u));
        if (replies[i].resp == nullptr) {
          ok = false;
          break;
        }
        memcpy(replies[i].resp, conversation->credential, conversation->length + 1u);
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        if (DEBUG_MESSAGE_ON(DBG_CONNECTIONS))
          DebugPrint("vorn_pam_convfn", __LINE__, message->msg, 0);
        replies[i].resp = strdup("no");
        if (replies[i].resp == nullptr) ok = false;
        break;
      default:
        ok = false;
        break;
    }
  }
  if (!ok) {
    FreeResponses(replies, messageCount);
    return PAM_CONV_ERR;
  }
  *responses = replies;
  return PAM_SUCCESS;
}

extern "C" uint32_t OpenPAMSession(void **pamHandle, char *password, const char *userName) {
  WipeOnReturn wipe(password);
  if (pamHandle != nullptr) *pamHandle = nullptr;
  if (pamHandle == nullptr || password == nullptr || userName == nullptr || !IsPAMBound())
    return VORN_ERR_LOGIN_DENIED;

  VornPamConversation *conversation = NewConversation(password);
  if (conversation == nullptr) return VORN_ERR_LOGIN_DENIED;
  struct pam_conv conv = {vorn_pam_convfn, conversation};
  pam_handle_t *handle = nullptr;
  int rc = VornPam.pam_start(AUTH_PAM_SERVICE, userName, &conv, &handle);
  if (rc != PAM_SUCCESS) {
    VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "pam_start", static_cast<uint32_t>(rc), nullptr);
    if (handle != nullptr) VornPam.pam_end(handle, rc);
    FreeConversation(conversation);
    return VORN_ERR_LOGIN_DENIED;
  }

  const char *failedCall = nullptr;
  rc = Authenticate(handle, conversation, &failedCall);
  if (failedCall == nullptr) {
    rc = VornPam.pam_acct_mgmt(handle, 0);
    if (rc == PAM_NEW_AUTHTOK_REQD) rc = PAM_SUCCESS;  // the login stands; the change is PAM's
    if (rc != PAM_SUCCESS) failedCall = "pam_acct_mgmt";
  }
  if (failedCall == nullptr) {
    rc = VornPam.pam_setcred(handle, PAM_ESTABLISH_CRED);
    if (rc != PAM_SUCCESS) failedCall = "pam_setcred";
  }
  if (failedCall == nullptr) {
    rc = VornPam.pam_open_session(handle, 0);
    if (rc != PAM_SUCCESS) {
      failedCall = "pam_open_session";
      VornPam.pam_setcred(handle, PAM_DELETE_CRED);
    }
  }
  if (failedCall != nullptr) {
    VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, failedCall, static_cast<uint32_t>(rc), nullptr);
    int endRc = VornPam.pam_end(handle, rc);
    if (endRc != PAM_SUCCESS)
      VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "pam_end", static_cast<uint32_t>(endRc), nullptr);
    FreeConversation(conversation);
    return VORN_ERR_LOGIN_DENIED;
  }
  *pamHandle = handle;
  return 0;
}

extern "C" uint32_t ClosePAMTransaction(void *pamHandle) {
  if (pamHandle == nullptr || !IsPAMBound()) return 0;
  auto *handle = static_cast<pam_handle_t *>(pamHandle);
  VornPamConversation *conversation = ConversationOf(handle);
  int rc = VornPam.pam_close_session(handle, 0);
  if (rc != PAM_SUCCESS)
    VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "pam_close_session", static_cast<uint32_t>(rc), nullptr);
  rc = VornPam.pam_setcred(handle, PAM_DELETE_CRED);
  if (rc != PAM_SUCCESS)
    VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "pam_set_cred", static_cast<uint32_t>(rc), nullptr);
  int endRc = VornPam.pam_end(handle, rc);
  if (endRc != PAM_SUCCESS)
    VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "pam_end", static_cast<uint32_t>(endRc), nullptr);
  FreeConversation(conversation);
  return 0;
}
