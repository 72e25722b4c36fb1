#pragma once
// One running application per user: a lock file and a local socket in a private folder. The
// first process holds the lock and listens; a later one finds the lock held, tells the first to
// reveal itself and ends. Two launches at once leave exactly one holder.

#include <QLocalServer>
#include <QLockFile>
#include <functional>
#include <memory>
#include <string>

namespace platform::app {

class SingleInstance {
public:
    enum class Role { Primary, Secondary, Failed };

    // `folder` is private to this user (the runtime folder, or a test's).
    explicit SingleInstance(std::string folder);
    ~SingleInstance();

    // Takes the lock or, when another process holds it, sends it the reveal notice.
    // `onReveal` runs on the main thread of the primary whenever a later launch asks.
    Role claim(std::function<void()> onReveal);

private:
    bool sendReveal();

    std::string folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onReveal_;
};

}  // namespace platform::app
