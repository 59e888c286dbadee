// Sends a file of the largest size (32,766 bytes) through a real serial terminal on a socat
// pty and through a real network terminal to a TCP peer on 127.0.0.1, and reports how long
// each send takes until the far end holds the whole file (median of several runs).

#include "commands/sendfile.h"
#include "common/terminalrig.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace fixture;

namespace {

constexpr int kRuns = 5;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One timed send: from the call to SendFile until `received` returns the whole file.
template <typename Receive>
double TimedSend(MainWindow& main, TerminalWindow* window, const QString& path,
                 const QByteArray& bytes, Receive received, bool* whole) {
    QElapsedTimer timer;
    timer.start();
    SendFile(main, path, window);
    const QByteArray arrived = received(bytes.size());
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *whole = *whole && arrived == bytes;
    return ms;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    QTemporaryDir files;
    const QByteArray bytes = Pattern(int(kMaxSendFileSize));
    const QString path = WriteFile(files, QStringLiteral("largest.bin"), bytes);

    SocatPty pty;
    if (!pty.start() || !sandbox.linkPort(kPtyCommPort, pty.portEnd())) {
        std::fprintf(stderr, "socat pty pair not available\n");
        return 1;
    }
    TcpPeer peer;
    if (!peer.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    MainWindow main;
    main.show();
    TerminalWindow* serial = OpenRecord(main, SerialRecord(kPtyCommPort));
    if (!serial || !WaitFor([&] { return SerialPortOpen(serial); })) {
        std::fprintf(stderr, "the serial terminal did not open its port\n");
        return 1;
    }
    TerminalWindow* network = OpenRecord(main, TcpRecord(peer.port()));
    if (!network || !peer.accept() || !WaitFor([&] { return SocketConnected(network); })) {
        std::fprintf(stderr, "the network terminal did not connect\n");
        return 1;
    }

    bool whole = true;
    std::vector<double> ptyTimes, tcpTimes;
    for (int run = 0; run < kRuns; ++run) {
        ptyTimes.push_back(TimedSend(
            main, serial, path, bytes, [&](int count) { return pty.readFar(count, 30000); },
            &whole));
        tcpTimes.push_back(TimedSend(
            main, network, path, bytes, [&](int count) { return peer.read(count, 30000); },
            &whole));
    }
    if (!whole || !prompts.shown.isEmpty()) {
        std::fprintf(stderr, "a send did not arrive whole\n");
        return 1;
    }
    std::printf("send_file_pty: %.0f ms\n", Median(ptyTimes));
    std::printf("send_file_tcp: %.0f ms\n", Median(tcpTimes));
    return 0;
}
