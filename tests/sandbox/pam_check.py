#!/usr/bin/env python3
"""Logs a user in through a PAM service, the way the agent does.

Usage: pam_check.py SERVICE USER   (the password is read from standard input)

Prints "authenticate=N account=N" with PAM's result codes and exits 0 only
when both are 0. A fail-delay callback keeps a refused password from costing
PAM's usual two seconds.
"""
import ctypes
import ctypes.util
import sys

PAM_PROMPT_ECHO_OFF = 1
PAM_FAIL_DELAY = 10

libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
libc.calloc.restype = ctypes.c_void_p
libc.calloc.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
libc.strdup.restype = ctypes.c_void_p
libc.strdup.argtypes = [ctypes.c_char_p]
libpam = ctypes.CDLL(ctypes.util.find_library("pam") or "libpam.so.0")


class PamMessage(ctypes.Structure):
    _fields_ = [("msg_style", ctypes.c_int), ("msg", ctypes.c_char_p)]


class PamResponse(ctypes.Structure):
    _fields_ = [("resp", ctypes.c_void_p), ("resp_retcode", ctypes.c_int)]


ConvFunc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int,
                            ctypes.POINTER(ctypes.POINTER(PamMessage)),
                            ctypes.POINTER(ctypes.POINTER(PamResponse)),
                            ctypes.c_void_p)
DelayFunc = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p)


class PamConv(ctypes.Structure):
    _fields_ = [("conv", ConvFunc), ("appdata_ptr", ctypes.c_void_p)]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    service, user = sys.argv[1].encode(), sys.argv[2].encode()
    password = sys.stdin.buffer.read().rstrip(b"\n")

    def conv(count, messages, responses, _data):
        # PAM frees the answers, so they come from the C allocator.
        block = libc.calloc(count, ctypes.sizeof(PamResponse))
        if not block:
            return 5  # PAM_BUF_ERR
        answers = ctypes.cast(block, ctypes.POINTER(PamResponse))
        for i in range(count):
            if messages[i].contents.msg_style == PAM_PROMPT_ECHO_OFF:
                answers[i].resp = libc.strdup(password)
        responses[0] = answers
        return 0

    conv_func = ConvFunc(conv)
    delay_func = DelayFunc(lambda *_: None)
    pam_conv = PamConv(conv_func, None)
    handle = ctypes.c_void_p()
    rc = libpam.pam_start(service, user, ctypes.byref(pam_conv), ctypes.byref(handle))
    if rc != 0:
        print("pam_start=%d" % rc)
        return 1
    libpam.pam_set_item(handle, PAM_FAIL_DELAY, ctypes.cast(delay_func, ctypes.c_void_p))
    auth = libpam.pam_authenticate(handle, 0)
    acct = libpam.pam_acct_mgmt(handle, 0) if auth == 0 else -1
    libpam.pam_end(handle, auth if auth else acct)
    print("authenticate=%d account=%d" % (auth, acct))
    return 0 if auth == 0 and acct == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
