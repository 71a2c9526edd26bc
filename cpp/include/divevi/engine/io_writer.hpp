// Writing a series to a file: comma-separated text or the engine's binary form.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "divevi/engine/series.hpp"
#include "divevi/engine/value.hpp"

namespace divevi::engine {

// Holds the observations to write, the options (in the order first set) and the value encoder.
//
// Options read by `csv`: "header" (boolean, default true) writes the line `timestamp,value`
// first; "delimiter" (text of one character, default ",") separates the fields. Fields holding
// the delimiter, a double quote or a line break are quoted, quotes doubled. Without an encoder a
// value is written in its text form; a null value as an empty field.
class SeriesWriter {
public:
    using Encoder = std::function<std::string(const Value&)>;

    explicit SeriesWriter(std::shared_ptr<const ObservationCollection> observations);

    void option(Value key, Value value);
    void encode_value(Encoder encoder) { encoder_ = std::move(encoder); }

    const std::shared_ptr<const ObservationCollection>& observations() const { return observations_; }
    const std::vector<std::pair<Value, Value>>& options() const { return options_; }
    // The option of that key, or null.
    Value option_of(const std::string& key) const;
    // The text of one value: the encoder's, else the value's own.
    std::string encode(const Value& v) const;

    // The comma-separated text of the observations.
    std::string csv_text() const;
    // Writes csv_text() to `path`; throws std::runtime_error when the file cannot be written.
    void csv(const std::string& path) const;

private:
    std::shared_ptr<const ObservationCollection> observations_;
    std::vector<std::pair<Value, Value>> options_;
    Encoder encoder_;
};

// Writes `bytes` to `path`, replacing it; throws std::runtime_error when it cannot.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace divevi::engine
