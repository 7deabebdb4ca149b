/*
 * Turns field changes and refused commands into single log lines and hands them to syslog or to a
 * Unix datagram socket. Write and Refuse are the entry points: both take lock_ first, then build
 * the common start of the line with Prefix and pass the result to Send. Prefix and Send take no
 * lock themselves, so a new caller must hold it, as Prefix fills the cached who_. Names, values
 * and reasons go through PrintableText before they enter a line.
 */
#include "cli/ChangeRecord.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "link/DeviceFields.h"

namespace {

constexpr const char* TAG = "calyx-cli";

// "alice (uid 1000)", with the login name too when the user switched (sudo, su).
std::string WhoIsRunning() {
    const uid_t uid = ::getuid();
    std::string name = "?";
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    // A return of 0 with a null result means the user has no entry, so both are tested; the name
    // then stays "?". The entry's strings live in buffer, so the name is copied out.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        name = found->pw_name;
    }
    std::string who = PrintableText(name) + " (uid " + std::to_string(uid);
    char login[256];
    // Without a login name, as in a job with no terminal, the call fails and the part is left out.
    // Under sudo the result reads "root (uid 0, login alice)".
    if (::getlogin_r(login, sizeof login) == 0 && name != login) {
        who += ", login " + PrintableText(login);
    }
    return who + ")";
}

std::string FieldLine(const FieldChange& change, const std::string& failure) {
    std::string line = PrintableText(change.name) + " " + PrintableText(change.before) + " -> " +
                       PrintableText(change.asked) + " ";
    if (change.Held()) {
        return line + "confirmed";
    }
    // The old value still in place counts as "not written" only when the command also failed. If
    // the command went through and the unit kept its old value, the line says "not held" and names
    // that value.
    if (change.readBack) {
        return line + (change.holds == change.before && !failure.empty()
                           ? "not written"
                           : "not held (the unit holds " + PrintableText(change.holds) + ")");
    }
    return line + "not confirmed (the unit could not be read back)";
}

}  // namespace

CChangeRecord::CChangeRecord(std::string socketPath) : socketPath_(std::move(socketPath)) {}

// Who is looked up only when something is recorded: reading commands ask no user database.
std::string CChangeRecord::Prefix(const RecordedUnit& unit, const std::string& command) {
    // WhoIsRunning never returns an empty text, so the lookup runs once per object.
    if (who_.empty()) {
        who_ = WhoIsRunning();
    }
    return command + " by " + who_ + " on unit " + PrintableText(unit.name) + " (port " +
           PrintableText(unit.port) + ", address " + std::to_string(unit.address) + "): ";
}

bool CChangeRecord::Write(const RecordedUnit& unit, const std::string& command,
                          const std::vector<FieldChange>& changes, const std::string& failure) {
    // Held over the whole loop, so the lines of one command are not mixed with those of another
    // thread using this object.
    const std::lock_guard<std::mutex> guard(lock_);
    const std::string prefix = Prefix(unit, command);
    const std::string after = failure.empty() ? "" : "; " + PrintableText(failure);
    bool sent = true;
    for (const FieldChange& change : changes) {
        const int priority = change.Held() ? LOG_NOTICE : LOG_WARNING;
        // Send stands left of && so that the remaining lines still go out after one has failed.
        // With no changes the result is true.
        sent = Send(priority, prefix + FieldLine(change, failure) + after) && sent;
    }
    return sent;
}

bool CChangeRecord::Refuse(const RecordedUnit& unit, const std::string& command,
                           const std::string& asked, const std::string& reason) {
    const std::lock_guard<std::mutex> guard(lock_);
    return Send(LOG_WARNING, Prefix(unit, command) + "refused (" + PrintableText(reason) +
                                 "): " + PrintableText(asked));
}

bool CChangeRecord::Send(int priority, const std::string& line) {
    if (socketPath_.empty()) {
        ::openlog(TAG, LOG_PID, LOG_USER);
        ::syslog(priority, "%s", line.c_str());
        ::closelog();
        // syslog(3) returns nothing, so a failure there cannot be reported.
        return true;
    }
    // What syslog(3) sends: <PRI>Mmm dd hh:mm:ss TAG[PID]: message.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    // Facility and priority share one number: LOG_USER is 8, so a notice (5) gives <13> and a
    // warning (4) gives <12>.
    const std::string datagram = "<" + std::to_string(LOG_USER | priority) + ">" + stamp + " " +
                                 TAG + "[" + std::to_string(::getpid()) + "]: " + line;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path completely is refused too, because one byte must remain for the
    // closing zero; copy adds none, it comes from the zeroed address.
    if (socketPath_.size() >= sizeof address.sun_path) {
        return false;
    }
    socketPath_.copy(address.sun_path, socketPath_.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&address),
                               sizeof address) == static_cast<ssize_t>(datagram.size());
    // close stands first so the descriptor is released even when sending failed.
    return ::close(fd) == 0 && sent;
}
