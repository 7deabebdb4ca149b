/*
 * Runs Xvfb as a child process and learns its display number through a pipe, whose write end the
 * child inherits across exec. Start blocks until a line or end of file arrives; Stop ends the
 * child and reaps it.
 */
#include "bench/app/XvfbServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

XvfbServer::~XvfbServer() {
    Stop();
}

bool XvfbServer::Start() {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const std::string fd = std::to_string(ready[1]);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held this end open, a failed child would never produce end of file.
    close(ready[1]);
    if (child < 0) {
        close(ready[0]);
        return false;
    }
    pid_ = child;
    // Xvfb writes the display number once it accepts clients; end of file means it failed.
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
        Stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XvfbServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a repeated Stop, such as the destructor's, do nothing.
    pid_ = -1;
    display_.clear();
}
