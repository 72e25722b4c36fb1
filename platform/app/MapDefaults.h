#pragma once
// User defaults held in a map: in memory only (tests), or backed by one JSON file that is
// rewritten atomically after every change (the Linux backend).

#include <functional>
#include <map>
#include <string>

#include "platform/app/UserDefaults.h"

namespace platform::app {

class MemoryDefaults : public UserDefaults {
public:
    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    bool synchronize() override { return true; }

    const std::map<std::string, DefaultsValue, std::less<>>& values() const { return values_; }

protected:
    virtual void changed() {}
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

// The file keeps each value's kind: integers, booleans, doubles and strings as JSON's own, a float
// as {"float": value}. A missing file starts empty; a garbled one starts empty too, is moved aside
// as "<file>.garbled" (nothing is overwritten) and is reported with one log line.
class JsonFileDefaults final : public MemoryDefaults {
public:
    using Log = std::function<void(const std::string&)>;
    using Values = std::map<std::string, DefaultsValue, std::less<>>;

    // The file's text and back. `decode` is false when the text is not a JSON object; values of
    // an unknown shape, or that do not fit their kind, are left out.
    static bool decode(std::string_view text, Values& values);
    static std::string encode(const Values& values);

    JsonFileDefaults(std::string path, Log log);

    bool synchronize() override;
    const std::string& path() const { return path_; }

private:
    void changed() override { synchronize(); }
    void load();

    std::string path_;
    Log log_;
};

}  // namespace platform::app
