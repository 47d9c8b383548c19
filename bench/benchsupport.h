// What the benchmark programs share: generated serials and random numbers, a
// finished reply that hands a body to a reply slot, and the table cells they
// print.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <utility>

// Sends what the window writes (the last user in the settings, the record
// of actions) of this process and the programs it starts to `folder`, a
// folder of the run, never the user's own.
inline void keepWritesIn(const QString& folder)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + QStringLiteral("/data")));
}

// Deterministic pseudo-random numbers, so that every run measures the same replies.
class Random {
public:
    explicit Random(quint64 seed) : state(seed) { }
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    int below(int bound) { return int(next() % quint32(bound)); }

private:
    quint64 state;
};

// The serial number of tracker i: seven digits, unique within a reply.
inline QString serialOf(int i)
{
    return QString::number(1000000 + (qint64(i) * 7919) % 9000000);
}

// A finished reply holding a body, as the access manager would hand it over
// to a reply slot: the body is the reply's own and goes with it.
class BodyReply : public QNetworkReply {
public:
    explicit BodyReply(QByteArray body) : data(std::move(body))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
    }
    void deliver() { emit finished(); }
    void abort() override { }
    qint64 bytesAvailable() const override
    {
        return data.size() - offset + QNetworkReply::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = qMin(max, qint64(data.size()) - offset);
        if (n <= 0)
            return -1;
        std::memcpy(out, data.constData() + offset, size_t(n));
        offset += n;
        if (offset == data.size()) { // read out: a network reply keeps nothing either
            data = QByteArray();
            offset = 0;
        }
        return n;
    }

private:
    QByteArray data;
    qint64 offset = 0;
};

// Table cells: milliseconds ("-" for none), a ratio ("-" without a floor), a row.
inline QString ms(double v)
{
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', v < 10 ? 2 : 1);
}

inline QString ratio(double a, double b)
{
    return (a < 0 || b <= 0) ? QStringLiteral("-")
                             : QString::number(a / b, 'f', 2) + QLatin1Char('x');
}

inline void printRow(const QStringList& cells)
{
    std::printf("| %s |\n", qPrintable(cells.join(QStringLiteral(" | "))));
}
