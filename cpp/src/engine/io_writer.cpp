/*
 * Turns a collection of observations into delimited text and writes it to a file. Options are kept
 * as key and value pairs and are checked only when the text is built. Each value passes through
 * the encoder, or a default text form, and is then quoted where needed.
 */
#include "divevi/engine/io_writer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace divevi::engine {

namespace {

// Quotes a text only if it holds the delimiter, a quote or a line break, and doubles inner quotes:
// a"b becomes "a""b".
std::string field(const std::string& text, char delimiter) {
    if (text.find_first_of(std::string{delimiter, '"', '\n', '\r'}) == std::string::npos) return text;
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + '"';
}

}  // namespace

SeriesWriter::SeriesWriter(std::shared_ptr<const ObservationCollection> observations)
    : observations_(std::move(observations)) {
    if (!observations_) throw std::invalid_argument("a writer needs observations to write");
}

// Setting a key again replaces its value, so each key occurs once and the lookup may stop at the
// first match.
void SeriesWriter::option(Value key, Value value) {
    for (auto& entry : options_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    options_.emplace_back(std::move(key), std::move(value));
}

Value SeriesWriter::option_of(const std::string& key) const {
    for (const auto& [k, v] : options_) {
        // The kind is tested first because keys may be values other than text.
        if (k.kind() == Value::Kind::Text && k.as_text() == key) return v;
    }
    return Value();
}

std::string SeriesWriter::encode(const Value& v) const {
    // A set encoder takes over completely, for nulls and texts too; its result is still quoted by
    // field().
    if (encoder_) return encoder_(v);
    if (v.is_null()) return "";
    if (v.kind() == Value::Kind::Text) return v.as_text();
    return v.to_string();
}

std::string SeriesWriter::csv_text() const {
    char delimiter = ',';
    const Value d = option_of("delimiter");
    if (!d.is_null()) {
        if (d.kind() != Value::Kind::Text || d.as_text().size() != 1)
            throw std::invalid_argument("the option 'delimiter' must be a text of one character");
        delimiter = d.as_text()[0];
    }
    bool header = true;
    const Value h = option_of("header");
    if (!h.is_null()) {
        if (h.kind() != Value::Kind::Bool) throw std::invalid_argument("the option 'header' must be true or false");
        header = h.as_bool();
    }
    std::string out;
    if (header) out += std::string("timestamp") + delimiter + "value\n";
    const auto& c = *observations_;
    for (std::size_t i = 0; i < c.size(); ++i) {
        out += std::to_string(c.tick(i));
        out += delimiter;
        out += field(encode(c.value(i)), delimiter);
        out += '\n';
    }
    return out;
}

// The whole text is built before the file is opened, so a wrong option throws while the old file
// is still intact.
void SeriesWriter::csv(const std::string& path) const { write_file(path, csv_text()); }

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write '" + path + "': " + std::strerror(errno));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a failure in that last write still shows in the check
    // below; the destructor would not report it.
    f.close();
    if (!f) throw std::runtime_error("cannot write '" + path + "': " + std::strerror(errno));
}

}  // namespace divevi::engine
