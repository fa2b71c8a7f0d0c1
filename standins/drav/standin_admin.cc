// standin_admin.cc: the management files under "/_admin/Manage_DRAV": the
// user-quota command file and each volume's file-event list. A request is
// written into the file; the reply replaces the file's contents and is read
// back from its start (README.md gives both formats).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "standin_state.h"

namespace drav_standin {
namespace {

// Serves two kinds of management file held in memory: the text written to a descriptor is gathered
// until its closing tag arrives, then run against the volume data, and the reply takes the place
// of the file's contents. AdminOpen makes the descriptor and enters it in g_files, AdminWrite
// collects the text and picks the handler, and AdminClose drops the entry. Replies are read from
// the descriptor itself, after a seek back to the start. AdminOpen, AdminWrite and AdminClose
// expect the state's mutex to be held, while IsAdminFd takes it itself and so must be called
// without it.
struct AdminFile {
  bool events = false;
  std::string volume;   // the file-event list's volume
  std::string request;  // bytes written since the last reply
};
std::map<int, AdminFile> g_files;  // guarded by the state's mutex

// Gives the text between the first open marker and the first close marker after it. In "<a>5</a>"
// a is 0 and b is 4, so one character from offset 3 is taken. A missing marker and an empty
// element both give an empty string; a caller that must tell them apart passes found.
std::string Between(const std::string &text, const std::string &open, const std::string &close,
                    bool *found = nullptr) {
  size_t a = text.find(open);
  size_t b = a == std::string::npos ? a : text.find(close, a + open.size());
  if (found != nullptr) *found = b != std::string::npos;
  if (b == std::string::npos) return std::string();
  return text.substr(a + open.size(), b - a - open.size());
}

// Decodes in one pass from left to right, so decoded text is not decoded again: "&amp;lt;" becomes
// "&lt;" and stays so. An ampersand that starts no known entity is kept as it is.
std::string Unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    static const std::pair<const char *, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (const auto &e : kEntities) {
      size_t n = strlen(e.first);
      if (text.compare(i, n, e.first) == 0) {
        out += e.second;
        // The loop's own increment takes the last character: for "&lt;" i moves by 3 here and by 1
        // there.
        i += n - 1;
        done = true;
        break;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

std::string Escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Kinds 1 and 2 win over the byte count, which is printed only for the other kinds.
std::string QuotaText(const QuotaUser &u) {
  if (u.kind == 1) return "<noQuota/>";
  if (u.kind == 2) return "<fullyRestricted/>";
  return "<quota>" + std::to_string(u.bytes) + "</quota>";
}

// Pages through the users: the caller sends the last ID it has seen and gets up to numEntries
// users whose IDs sort after it. An empty last ID starts at the beginning.
std::string ListQuotas(State &s, const std::string &request) {
  Volume *v = FindVolume(s, Between(request, "<volumeName>", "</volumeName>"));
  if (v == nullptr) return "<userReply>\r\n<result value=\"2\"/>\r\n</userReply>\r\n";
  std::string last = Between(request, "<lastUserID>", "</lastUserID>");
  // A missing or non-numeric count becomes 0, which gives an empty list with result 0.
  long wanted = atol(Between(request, "<numEntries>", "</numEntries>").c_str());
  std::vector<const QuotaUser *> users;
  for (const QuotaUser &u : v->quotas) users.push_back(&u);
  // The order must be that of the string comparison with last below, or pages would skip or repeat
  // users. Sorting pointers leaves the stored order alone.
  std::sort(users.begin(), users.end(),
            [](const QuotaUser *a, const QuotaUser *b) { return a->id < b->id; });
  std::string reply = "<userReply>\r\n<userQuota>\r\n<list>\r\n<userList>";
  for (const QuotaUser *u : users) {
    if (wanted <= 0) break;
    if (u->id <= last) continue;
    reply += u->ad ? "<user type=\"adID\">" : "<user>";
    reply += "<id>" + u->id + "</id><userName>" + Escape(u->name) + (u->ad ? "" : ".") +
             "</userName>" + QuotaText(*u) + "</user>\r\n";
    --wanted;
  }
  reply += "</userList>\r\n</list>\r\n</userQuota>\r\n<result value=\"0\"/>\r\n</userReply>\r\n";
  return reply;
}

std::string SetQuota(State &s, const std::string &request) {
  Volume *v = FindVolume(s, Between(request, "<volumeName>", "</volumeName>"));
  bool found = false;
  std::string name = Unescape(Between(request, "<userName>", "</userName>", &found));
  if (v == nullptr || !found || name.empty())
    return "<userReply><result value=\"2\"></result></userReply>";
  QuotaUser wanted;
  wanted.ad = request.find("<set type=\"adID\">") != std::string::npos;
  wanted.name = name;
  if (request.find("<noQuota/>") != std::string::npos) {
    wanted.kind = 1;
  } else if (request.find("<fullyRestricted/>") != std::string::npos) {
    wanted.kind = 2;
  } else {
    bool has = false;
    std::string bytes = Between(request, "<quota>", "</quota>", &has);
    // Refused before the stored quotas are touched.
    if (!has) return "<userReply><result value=\"22\"></result></userReply>";
    wanted.bytes = strtoull(bytes.c_str(), nullptr, 10);
  }
  // A user is the same when the name matches without regard to case and the ad flag is equal, so
  // one name can have two entries.
  auto it = std::find_if(v->quotas.begin(), v->quotas.end(), [&](const QuotaUser &u) {
    return strcasecmp(u.name.c_str(), name.c_str()) == 0 && u.ad == wanted.ad;
  });
  if (it == v->quotas.end()) {
    char id[48];
    // The ID comes from the new entry's position: the third user gets
    // 00000003-0000-0000-00-00-000000000003. Zero padding makes the string order used by
    // ListQuotas follow the numbers.
    snprintf(id, sizeof(id), "%08zx-0000-0000-00-00-%012zx", v->quotas.size() + 1,
             v->quotas.size() + 1);
    wanted.id = id;
    v->quotas.push_back(wanted);
  } else {
    // The old ID must be carried over before the entry is overwritten, so that a listing in
    // progress keeps its place.
    wanted.id = it->id;
    *it = wanted;
  }
  SaveVolume(s, *v);
  return "<userReply><result value=\"0\"></result></userReply>";
}

std::string Result(int value) {
  return "<result value=\"" + std::to_string(value) + "\"><description>" +
         (value == 0 ? "success" : "failed") + "</description></result>\n";
}

// Compares as text, so "07" does not find epoch 7. The pointer leads into v.epochs and holds only
// until that vector changes.
Epoch *FindEpoch(Volume &v, const std::string &number) {
  for (Epoch &e : v.epochs)
    if (std::to_string(e.number) == number) return &e;
  return nullptr;
}

// Listing and starting epochs need no number and are answered first. The remaining commands share
// one epoch lookup, which gives 2 for an unknown epoch; an unknown command on a known epoch gives
// 22.
std::string EventRequest(State &s, Volume &v, const std::string &request) {
  LoadEvents(s, v);
  std::string reply;
  if (request.find("<listEpochs/>") != std::string::npos) {
    reply = Result(0) + "<activeEpochs>\n";
    for (const Epoch &e : v.epochs) reply += "<epoch value=\"" + std::to_string(e.number) + "\"/>\n";
    return reply + "</activeEpochs>\n";
  }
  if (request.find("<startEventEpoch/>") != std::string::npos) {
    Epoch e{v.nextEpoch++, EventClock(), 0};
    v.epochs.push_back(e);
    SaveEpochs(s, v);
    return Result(0) + "<newEpoch value=\"" + std::to_string(e.number) + "\"/>\n";
  }
  bool found = false;
  std::string number = Between(request, "epochNumber=\"", "\"", &found);
  Epoch *epoch = found ? FindEpoch(v, number) : nullptr;
  if (epoch == nullptr) return Result(2);
  if (request.find("<stopEventEpoch") != std::string::npos) {
    // A second stop keeps the first mark, so the range of events that belongs to the epoch does
    // not grow.
    if (epoch->stopEvent == 0) epoch->stopEvent = EventClock();
    SaveEpochs(s, v);
    return Result(0);
  }
  if (request.find("<removeEventEpoch") != std::string::npos) {
    // The pointer's distance from the array start is the index to erase. The pointer must not be
    // used after this.
    v.epochs.erase(v.epochs.begin() + (epoch - v.epochs.data()));
    SaveEpochs(s, v);
    return Result(0);
  }
  if (request.find("<listFileEvents") != std::string::npos) {
    for (const Event &e : v.events) {
      // The range includes its start and excludes its stop: with marks 10 and 20, events 10 to 19
      // are listed. A stop mark of 0 means there is no upper end.
      if (e.epoch < epoch->firstEvent || (epoch->stopEvent != 0 && e.epoch >= epoch->stopEvent))
        continue;
      reply += "<file><action>" + std::to_string(e.action) + "</action><time>" +
               std::to_string(e.time) + "</time><name><![CDATA[/" + e.name + "]]></name>";
      if (!e.newName.empty()) reply += "<newName><![CDATA[/" + e.newName + "]]></newName>";
      reply += "</file>\n";
    }
    return reply + Result(0);
  }
  return Result(22);
}

// Replaces the file's contents by the reply; the offset stays after the
// request, as a file's would.
void Answer(int fd, const std::string &reply, size_t requestBytes) {
  if (ftruncate(fd, 0) != 0) return;
  if (pwrite(fd, reply.data(), reply.size(), 0) < 0) return;
  // Written text is kept only in memory and pwrite does not move the offset, so it is set by hand.
  // After a 300-byte request and an 80-byte reply it is 300, and a read finds nothing until the
  // caller seeks to 0.
  lseek(fd, static_cast<off_t>(requestBytes), SEEK_SET);
}

}  // namespace

int AdminOpen(State &s, const char *path, int) {
  AdminFile file;
  if (strcmp(path, "/_admin/Manage_DRAV/user.cmd") != 0) {
    const char *prefix = "/_admin/Manage_DRAV/Volume/";
    const char *suffix = "/FileEvents.xml";
    size_t p = strlen(prefix), n = strlen(path), q = strlen(suffix);
    // The length test ensures a volume name of at least one character and keeps the subtraction
    // below from wrapping. For volume VOL the lengths are 45 - 27 - 15 = 3.
    if (strncmp(path, prefix, p) != 0 || n <= p + q || strcmp(path + n - q, suffix) != 0) {
      errno = ENOENT;
      return -1;
    }
    file.events = true;
    file.volume = std::string(path + p, n - p - q);
    if (FindVolume(s, file.volume) == nullptr) {
      errno = ENOENT;
      return -1;
    }
  }
  int fd = memfd_create("dravadmin", MFD_CLOEXEC);
  if (fd >= 0) g_files[fd] = file;
  return fd;
}

bool IsAdminFd(int fd) {
  std::lock_guard<std::mutex> lock(Global().mutex);
  return g_files.count(fd) != 0;
}

ssize_t AdminWrite(State &s, int fd, const void *buffer, size_t count) {
  // Looked up again because the mutex is free between IsAdminFd and this call, and the descriptor
  // may have been closed meanwhile.
  auto it = g_files.find(fd);
  if (it == g_files.end() || buffer == nullptr) {
    errno = EBADF;
    return -1;
  }
  AdminFile &file = it->second;
  file.request.append(static_cast<const char *>(buffer), count);
  // The agent's requests carry a NUL and zero padding: the text ends there.
  std::string text(file.request.c_str());
  const char *end = file.events ? "</dravRequest>" : "</userRequest>";
  // A request may come in several writes; until the closing tag is there, each one just reports
  // its bytes as taken.
  if (text.find(end) == std::string::npos) return static_cast<ssize_t>(count);
  std::string reply;
  if (file.events) {
    // Found by name again instead of keeping a pointer from the open, since the volumes can be
    // reloaded in between.
    Volume *v = FindVolume(s, file.volume);
    reply = v != nullptr ? EventRequest(s, *v, text) : Result(2);
  } else if (text.find("<list>") != std::string::npos) {
    reply = ListQuotas(s, text);
  } else if (text.find("<set") != std::string::npos) {
    reply = SetQuota(s, text);
  } else {
    reply = "<userReply><result value=\"22\"></result></userReply>";
  }
  // The size counts the NUL and padding too, so the offset matches what the caller wrote.
  Answer(fd, reply, file.request.size());
  file.request.clear();
  return static_cast<ssize_t>(count);
}

void AdminClose(int fd) { g_files.erase(fd); }

}  // namespace drav_standin
