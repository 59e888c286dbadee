// Text lines through a RuleMatcher with 20 regular-expression rules, none of which matches
// most lines, fed in pieces of 4 KiB as a port would deliver them: the rate in MiB/s (median
// of several runs). rules_match_rate uses rules that each hold a plain literal (the common
// case); rules_match_rate_nofilter uses rules with no plain literal outside their groups, which
// run the expression on every line.

#include "automation/rules.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype kTotalBytes = 64 * 1024 * 1024;
constexpr qsizetype kPiece = 4096;
constexpr int kRuns = 5;

QByteArray Flood() {
    QByteArray block;
    for (int i = 0; block.size() < 1024 * 1024; ++i) {
        block += QString::asprintf("%02d:%02d:%02d.%03d RX seq=%07d temp=%d.%d status=%s\r\n",
                                   i / 3600 % 24, i / 60 % 60, i % 60, i * 7 % 1000, i * 7919,
                                   15 + i % 20, i % 10, i % 997 == 0 ? "FAULT" : "OK")
                     .toLatin1();
    }
    return block;
}

QList<Rule> Rules(bool filtered) {
    QList<Rule> rules;
    for (int i = 0; i < 20; ++i) {
        Rule rule;
        rule.match = RuleMatchKind::RegularExpression;
        rule.pattern = filtered ? QStringLiteral("ALARM%1 code=(\\d+)").arg(i)
                                : QStringLiteral("^(?:ALARM%1|TRIP%1)\\b").arg(i);
        RuleAction action;
        action.text = QStringLiteral("ack\r");
        rule.actions = {action};
        rules.append(rule);
    }
    return rules;
}

double RateMiBs(const QList<Rule>& rules, const QByteArray& block) {
    std::vector<double> rates;
    for (int run = 0; run < kRuns; ++run) {
        RuleMatcher matcher(rules);
        qsizetype firings = 0;
        QElapsedTimer timer;
        timer.start();
        for (qsizetype done = 0; done < kTotalBytes;) {
            for (qsizetype at = 0; at < block.size() && done < kTotalBytes; at += kPiece) {
                const QByteArrayView piece =
                    QByteArrayView(block).sliced(at).first(std::min(kPiece, block.size() - at));
                firings += matcher.feed(piece, timer.elapsed()).size();
                done += piece.size();
            }
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (firings != 0)
            std::fprintf(stderr, "unexpected firings: %lld\n", static_cast<long long>(firings));
        rates.push_back(double(kTotalBytes) / (1024.0 * 1024.0) / seconds);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

} // namespace

int main() {
    const QByteArray block = Flood();
    std::printf("rules_match_rate: %.1f MiB/s\n", RateMiBs(Rules(true), block));
    std::printf("rules_match_rate_nofilter: %.1f MiB/s\n", RateMiBs(Rules(false), block));
    return 0;
}
