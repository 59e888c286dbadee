#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PtyLines;

// A ser2net of the test's own, in the foreground, serving one device over RFC 2217 on
// 127.0.0.1 at a free port (its configuration file lives in a temporary folder).
class Ser2NetServer {
public:
    // How clients reach the device: RFC 2217 over Telnet, Telnet without the COM-PORT option,
    // or plain TCP (the bytes as they are, no Telnet at all).
    enum class Accepter { Rfc2217, Telnet, Raw };

    explicit Ser2NetServer(Accepter accepter = Accepter::Rfc2217);
    ~Ser2NetServer();

    static bool installed();

    // Serves `device` (9600n81, local) and waits until ser2net listens. With `lines`, ser2net
    // runs with the ptylines library preloaded in that folder, so the pty has control lines.
    // The same port is used again by a later start().
    bool start(const QString& device, const PtyLines* lines = nullptr, int timeoutMs = 10000);
    void stop();
    bool running() const { return process_.state() != QProcess::NotRunning; }

    quint16 port() const { return port_; }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    bool listening() const;

    Accepter accepter_;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};
