// A finished reply holding a body, as the access manager would hand it over
// to a reply slot: the body is the reply's own and goes with it.
#pragma once

#include <QByteArray>
#include <QNetworkReply>

#include <cstring>
#include <utility>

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
