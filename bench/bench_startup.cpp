// Start-up to the painted log-in window under an X server, as a trainee meets
// it, against a bare Qt widget program that paints a label of the same size. Each program runs as a fresh
// process and reports the steady clock once its first paint is done. Printed,
// one figure a line and each ratio on a line of its own: the median and the
// fastest time from the start of the process to that point, the median time
// of the whole run (quitting included), the median count of minor page faults
// (steady where wall time is noisy, and most of the time on a virtual
// machine) and the largest peak memory of several runs. All runs share one
// CPU. Without a display it starts its own Xvfb for the runs.
//   bench_startup <installation folder>
#include "xdisplay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run
{
    double ms = 0;        // the whole run, from fork to exit
    double paintedMs = 0; // from fork to the end of the first paint
    double peakMiB = 0;
    double faults = 0; // minor page faults: where the time goes on a machine that maps pages slowly
    std::string out;
    bool ok = false;
};

Run runOnce(const std::vector<std::string> &argv)
{
    Run r;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return r;
    const auto start = std::chrono::steady_clock::now();
    const long long startNs = start.time_since_epoch().count();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        // The programs' own warnings would only clutter the figures.
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDERR_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.peakMiB = usage.ru_maxrss / 1024.0; // kilobytes on Linux
    r.faults = double(usage.ru_minflt);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The last number the program prints is the steady clock at its first paint.
    const size_t cut = r.out.find_last_not_of(" \n");
    const size_t from = cut == std::string::npos ? std::string::npos : r.out.find_last_of(' ', cut);
    const long long paintedNs = std::atoll(r.out.c_str() + (from == std::string::npos ? 0 : from + 1));
    r.paintedMs = (paintedNs - startNs) / 1e6;
    r.ok = r.ok && paintedNs > startNs;
    return r;
}


double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 2) {
        QTextStream(stderr) << "usage: bench_startup <installation folder>\n";
        return 2;
    }
    // What the trainee meets: a window on an X server, not offscreen.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const bench::XDisplay display;
    if (!display.ok()) {
        QTextStream(stderr) << "no display, and Xvfb could not be started (apt-get install xvfb)\n";
        return 2;
    }
    // Every run on the one CPU this starts on: moved between CPUs, runs of a
    // few tens of milliseconds vary by a third, which hides the difference
    // between the two programs.
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    const std::string dir = QCoreApplication::applicationDirPath().toStdString();
    const std::vector<std::string> login = {dir + "/bench_startup_login", argv[1]};
    const Run first = runOnce(login); // also warms the file cache
    const QStringList size = QString::fromStdString(first.out).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!first.ok || size.size() != 3) {
        QTextStream(stderr) << "the log-in window did not start on " << argv[1] << "\n";
        return 1;
    }
    const std::vector<std::string> bare = {dir + "/bench_startup_bare", size[0].toStdString(),
                                           size[1].trimmed().toStdString()};
    runOnce(bare);
    std::vector<double> loginPainted, barePainted, loginMs, bareMs, loginFaults, bareFaults;
    double loginPeak = 0, barePeak = 0;
    const int runs = 25;
    for (int i = 0; i < runs; ++i) {
        const Run l = runOnce(login);
        const Run b = runOnce(bare);
        if (!l.ok || !b.ok) {
            QTextStream(stderr) << "a run failed\n";
            return 1;
        }
        loginPainted.push_back(l.paintedMs);
        barePainted.push_back(b.paintedMs);
        loginMs.push_back(l.ms);
        bareMs.push_back(b.ms);
        loginFaults.push_back(l.faults);
        bareFaults.push_back(b.faults);
        loginPeak = std::max(loginPeak, l.peakMiB);
        barePeak = std::max(barePeak, b.peakMiB);
    }
    const double lp = median(loginPainted), bp = median(barePainted);
    out << QStringLiteral("start-up to painted log-in window: %1 ms\n").arg(lp, 0, 'f', 1);
    out << QStringLiteral("start-up to painted bare label window: %1 ms\n").arg(bp, 0, 'f', 1);
    out << QStringLiteral("start-up ratio log-in/bare (goal at most 1.25): %1\n").arg(lp / bp, 0, 'f', 2);
    // The fastest runs: what each program costs when the machine lets it be.
    const double lq = *std::min_element(loginPainted.begin(), loginPainted.end());
    const double bq = *std::min_element(barePainted.begin(), barePainted.end());
    out << QStringLiteral("start-up to painted log-in window, fastest run: %1 ms\n").arg(lq, 0, 'f', 1);
    out << QStringLiteral("start-up to painted bare label window, fastest run: %1 ms\n").arg(bq, 0, 'f', 1);
    out << QStringLiteral("start-up ratio log-in/bare, fastest runs: %1\n").arg(lq / bq, 0, 'f', 2);
    const double l = median(loginMs), b = median(bareMs);
    out << QStringLiteral("whole run of the log-in window, quitting included: %1 ms\n").arg(l, 0, 'f', 1);
    out << QStringLiteral("whole run of the bare label window, quitting included: %1 ms\n").arg(b, 0, 'f', 1);
    out << QStringLiteral("whole-run ratio log-in/bare: %1\n").arg(l / b, 0, 'f', 2);
    const double lf = median(loginFaults), bf = median(bareFaults);
    out << QStringLiteral("page faults of the log-in window: %1\n").arg(lf, 0, 'f', 0);
    out << QStringLiteral("page faults of the bare label window: %1\n").arg(bf, 0, 'f', 0);
    out << QStringLiteral("page-fault ratio log-in/bare: %1\n").arg(lf / bf, 0, 'f', 2);
    out << QStringLiteral("peak memory of the log-in window: %1 MiB\n").arg(loginPeak, 0, 'f', 1);
    out << QStringLiteral("peak memory of the bare label window: %1 MiB\n").arg(barePeak, 0, 'f', 1);
    out << QStringLiteral("peak memory ratio log-in/bare: %1\n").arg(loginPeak / barePeak, 0, 'f', 2);
    return 0;
}
