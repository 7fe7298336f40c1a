#pragma once
// The program's side of the host channel (core/HostChannel.h): listens on the user's channel
// socket on the window's thread and answers each request with the reply text, the path of the
// file written last. A host that stalls, dies or floods the channel never blocks the window:
// every socket is non-blocking, a request has two seconds to arrive, and at most a few
// connections wait at once (a new one pushes out the one that waited longest).

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;

namespace tsl {

class CHostListener;
class CHostRequestReader;

class CHostServer : public QObject {
    Q_OBJECT
public:
    explicit CHostServer(QObject* parent = nullptr);
    ~CHostServer() override;

    // Starts listening ("" = the user's channel socket). False with the reason when the channel
    // cannot be opened (for example another Tessalune answers already); the program runs on.
    bool Start(const std::string& socketPath, std::string& error);
    void Stop();
    bool Listening() const;

    // The reply text (UTF-8), initially empty.
    void SetReply(const std::string& reply) { reply_ = reply; }
    const std::string& Reply() const { return reply_; }
    // The shared memory to answer in (tests use their own).
    void SetMemoryName(const std::string& name) { memoryName_ = name; }

    int Answered() const { return answered_; }

private:
    struct Connection;
    void OnIncoming();
    void OnReadable(int fd);
    void Drop(int fd);

    std::unique_ptr<CHostListener> listener_;
    QSocketNotifier* incoming_ = nullptr;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::string reply_;
    std::string memoryName_;
    int answered_ = 0;
    uint64_t arrivals_ = 0;
};

} // namespace tsl
