// Numerical support shared by the forecasting models: a versioned binary
// archive, a derivative-free minimiser, normal quantiles and Box-Cox.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace divevi::forecast {

// The lock of an object's state, shared by the threads that use the object. A copy of the object
// gets a lock of its own.
class StateLock {
public:
    StateLock() = default;
    StateLock(const StateLock&) {}
    StateLock& operator=(const StateLock&) { return *this; }
    std::unique_lock<std::recursive_mutex> hold() const { return std::unique_lock<std::recursive_mutex>(mutex_); }

private:
    mutable std::recursive_mutex mutex_;
};

// One function visits every field for both directions:
//     template <class A> void io(A& a) { a(level); a(trend); a(seasons); }
class Archive {
public:
    // Version 2 adds the models' recent values and refit schedule after their own fields;
    // version 3 the auto forecaster's errors at the horizons beyond one step; version 4 how many of
    // those errors came from its candidates' own forecasts; version 5 its rule (mean errors over
    // the horizon, shared forecasts) and the forecasts it keeps for those errors.
    static constexpr std::uint32_t kVersion = 5;

    // Writing archive.
    Archive() = default;
    // Reading archive over `bytes`; throws std::invalid_argument on a foreign or newer format.
    explicit Archive(const std::string& bytes);

    bool reading() const { return in_ != nullptr; }
    // Format version being read (the current one when writing).
    std::uint32_t version() const { return version_; }
    const std::string& bytes() const { return out_; }

    // Writes the header of a model kind, or reads it and checks that it names `kind`.
    void header(const std::string& kind);
    // Reads the kind in a header without consuming it.
    static std::string peek_kind(const std::string& bytes);
    // Throws std::invalid_argument when a read form has bytes left over.
    void finish() const;
    // Throws std::invalid_argument "serialised <what> is damaged (<why>)" unless `holds`.
    static void require(bool holds, const std::string& what, const std::string& why);

    template <class T>
        requires std::is_arithmetic_v<T>
    void operator()(T& x) {
        if (reading()) {
            take(&x, sizeof(T));
        } else {
            out_.append(reinterpret_cast<const char*>(&x), sizeof(T));
        }
    }
    void operator()(std::string& s);
    template <class T>
    void operator()(std::vector<T>& v) {
        std::uint64_t n = v.size();
        (*this)(n);
        if (reading()) {
            check_count(n, item_bytes<T>());
            v.assign(n, T{});
        }
        for (auto& x : v) (*this)(x);
    }
    template <class T>
    void operator()(std::deque<T>& v) {
        std::uint64_t n = v.size();
        (*this)(n);
        if (reading()) {
            check_count(n, item_bytes<T>());
            v.assign(n, T{});
        }
        for (auto& x : v) (*this)(x);
    }
    void operator()(bool& b) {
        std::uint8_t x = b ? 1 : 0;
        (*this)(x);
        b = x != 0;
    }

private:
    // Fewest bytes one item of a stored run takes: its own size, or the count of a nested run.
    template <class T>
    static constexpr std::size_t item_bytes() {
        if constexpr (std::is_arithmetic_v<T>) return sizeof(T);
        return sizeof(std::uint64_t);
    }
    void take(void* dst, std::size_t n);
    // A run of n items of at least `item` bytes each must fit in what is left.
    void check_count(std::uint64_t n, std::size_t item = 1) const;
    std::string out_;
    const std::string* in_ = nullptr;
    std::size_t pos_ = 0;
    std::uint32_t version_ = kVersion;
};

struct Minimum {
    std::vector<double> x;
    double value;
};

// Nelder-Mead simplex minimisation of `f` from `x0` with initial steps `step`.
Minimum nelder_mead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> x0,
                    const std::vector<double>& step, int max_evaluations = 2000, double tolerance = 1e-10);

// Inverse of the standard normal distribution function.
double normal_quantile(double p);

// Box-Cox transform and its inverse; lambda 0 is the logarithm.
double box_cox(double y, double lambda);
double inverse_box_cox(double z, double lambda);
// Lambda in [-2, 2] that maximises the Box-Cox profile log-likelihood of positive `y`.
double box_cox_lambda(const std::vector<double>& y);

// Ordinary least squares of y on the columns of X (rows = observations); returns the coefficients.
std::vector<double> least_squares(const std::vector<std::vector<double>>& X, const std::vector<double>& y);

}  // namespace divevi::forecast
