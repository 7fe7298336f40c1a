#include "HostServer.h"

#include "core/HostChannel.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

namespace tsl {

namespace {
constexpr int kMostWaiting = 16;        // connections waiting for their request at once
constexpr int kRequestTimeoutMs = 2000; // a request must arrive within this time
} // namespace

struct CHostServer::Connection {
    uint64_t serial = 0; // order of arrival
    CHostRequestReader reader;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timeout;
};

CHostServer::CHostServer(QObject* parent)
    : QObject(parent), listener_(std::make_unique<CHostListener>()), memoryName_(kHostMemoryName) {}

CHostServer::~CHostServer() {
    Stop();
}

bool CHostServer::Start(const std::string& socketPath, std::string& error) {
    Stop();
    if (!listener_->Open(socketPath, error)) {
        return false;
    }
    incoming_ = new QSocketNotifier(listener_->Fd(), QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, [this] { OnIncoming(); });
    return true;
}

void CHostServer::Stop() {
    while (!connections_.empty()) {
        Drop(connections_.begin()->first);
    }
    delete incoming_;
    incoming_ = nullptr;
    listener_->Close();
}

bool CHostServer::Listening() const {
    return listener_->IsOpen();
}

void CHostServer::OnIncoming() {
    // take what waits, a bounded number per wake so that a flood cannot hold the window
    for (int i = 0; i < 64; ++i) {
        const int fd = listener_->Accept();
        if (fd < 0) {
            return;
        }
        if (int(connections_.size()) >= kMostWaiting) {
            // the one that waited longest makes room: stalled hosts cannot shut others out
            auto oldest = connections_.begin();
            for (auto it = connections_.begin(); it != connections_.end(); ++it) {
                if (it->second->serial < oldest->second->serial) {
                    oldest = it;
                }
            }
            Drop(oldest->first);
        }
        auto c = std::make_unique<Connection>();
        c->serial = ++arrivals_;
        c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(c->notifier.get(), &QSocketNotifier::activated, this,
                [this, fd] { OnReadable(fd); });
        c->timeout = std::make_unique<QTimer>();
        c->timeout->setSingleShot(true);
        connect(c->timeout.get(), &QTimer::timeout, this, [this, fd] { Drop(fd); });
        c->timeout->start(kRequestTimeoutMs);
        connections_[fd] = std::move(c);
        OnReadable(fd); // the request is often there already
    }
}

void CHostServer::OnReadable(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) {
        return;
    }
    switch (it->second->reader.ReadFrom(fd)) {
    case CHostRequestReader::State::Waiting:
        return;
    case CHostRequestReader::State::Invalid:
        Drop(fd);
        return;
    case CHostRequestReader::State::Complete: {
        bool written = false;
        const int result = WriteHostReply(reply_, written, memoryName_);
        SendHostResult(fd, result, written);
        ++answered_;
        Drop(fd);
        return;
    }
    }
}

void CHostServer::Drop(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) {
        return;
    }
    it->second->notifier->setEnabled(false);
    // the notifier and timer may be the caller: they go when control returns to the loop
    it->second->notifier.release()->deleteLater();
    it->second->timeout->stop();
    it->second->timeout.release()->deleteLater();
    connections_.erase(it);
    ::close(fd);
}

} // namespace tsl
