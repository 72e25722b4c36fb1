#pragma once
// The application's user defaults ("com.quorratone.menubar"): typed values by key. Reads convert
// between the kinds as a settings reader expects (a stored bool reads as integer 1, a stored
// number as its string); an absent or unconvertible value reads as 0, NO, 0.0 or no string.
// Values are range-checked by the code that reads them, not here. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::app {

using DefaultsValue = std::variant<std::int64_t, bool, double, float, std::string>;

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Writes what is held to the backing store; true when it is there.
    virtual bool synchronize() = 0;

    bool exists(std::string_view key) const { return object(key).has_value(); }
    std::int64_t integer(std::string_view key) const;
    bool boolean(std::string_view key) const;
    double real(std::string_view key) const;
    float single(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;

    void setInteger(std::string_view key, std::int64_t v) { set(key, v); }
    void setBool(std::string_view key, bool v) { set(key, v); }
    void setDouble(std::string_view key, double v) { set(key, v); }
    void setFloat(std::string_view key, float v) { set(key, v); }
    void setString(std::string_view key, std::string v) { set(key, std::move(v)); }
};

// Conversions shared by every backend.
std::int64_t defaultsInteger(const DefaultsValue& v);
bool defaultsBool(const DefaultsValue& v);
double defaultsReal(const DefaultsValue& v);
std::optional<std::string> defaultsString(const DefaultsValue& v);

}  // namespace platform::app
