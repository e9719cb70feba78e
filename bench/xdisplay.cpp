/*
 * Provides an X display: an existing DISPLAY is used as it is, otherwise Xvfb is started and its
 * display number is read from a pipe and exported as DISPLAY. Only an Xvfb started here is stopped
 * by the destructor.
 */
#include "xdisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

namespace {

// Xvfb writes the display number it took to the pipe it is given. 0 when
// none starts.
pid_t startXvfb(std::string *display)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return 0;
    const pid_t pid = fork();
    // The child silences its output and execs Xvfb with the pipe's write end as -displayfd; it
    // exits with 127 if the exec fails.
    if (pid == 0) {
        close(pipefd[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        const std::string fd = std::to_string(pipefd[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // Closing the parent's write end lets read see end of file if Xvfb exits without writing.
    close(pipefd[1]);
    std::string number;
    char c;
    while (read(pipefd[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipefd[0]);
    // A failed fork, or no number before end of file, counts as no display.
    if (pid < 0 || number.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return 0;
    }
    *display = ":" + number;
    return pid;
}

} // namespace

XDisplay::XDisplay()
{
    const char *given = getenv("DISPLAY");
    if (given && *given) {
        usable = true;
        return;
    }
    std::string display;
    xvfb = startXvfb(&display);
    if (xvfb > 0) {
        setenv("DISPLAY", display.c_str(), 1);
        usable = true;
    }
}

XDisplay::~XDisplay()
{
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
}

} // namespace bench
