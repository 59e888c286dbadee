#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A network terminal's settings beyond its record: whether it listens for peers instead of
// connecting to one.
struct NetworkExtrasSettings {
    bool listen = false;
};

// Written into the terminal's companion-file entry beside the console's keys: only what
// differs from the defaults. Bad values are ignored.
void AddNetworkExtras(const NetworkExtrasSettings& settings, QJsonObject& json);
NetworkExtrasSettings NetworkExtrasFromJson(const QJsonObject& json);

// The address a listening terminal binds to: the one typed, 127.0.0.1 when the box is empty.
// Every interface (0.0.0.0) only when typed.
QString ListenAddress(const QString& typed);

// The status of a listening terminal: "TCP server,127.0.0.1,5000,Listening,2 clients:
// 127.0.0.1:40112, 127.0.0.1:40114" or "UDP listener,...,Listening,answering 127.0.0.1:40112".
// `peers` as SocketService::peers() gives them; the first few are named, the rest counted.
QString ListenStatusText(int protocol, const QString& address, int port, int state,
                         const QStringList& peers);
// Every peer, one a line, for the status tooltip.
QString ListenStatusToolTip(int protocol, const QStringList& peers);

// What the console notes of a client of a TCP server: its first data ("[client 127.0.0.1:7
// connected]"), its leaving, its refusal (the server was full) or its dropping (it did not
// read what was sent to it).
enum class ClientEvent { Connected, Left, Refused, Dropped };
QString ClientNote(const QString& peer, ClientEvent event);
