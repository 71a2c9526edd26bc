// Regression on exogenous rows with autocorrelated errors, in five schemes.
//
//   Arimax     y_t = b'x_t + u_t, u an ARIMA process (order by BIC, p, q <= 2).
//   Palr       y_t = b'x_t + sum_{i<=L} a_i y_{t-i} + e_t, L in 1..4 by AIC (lagged-response regression).
//   Rsar       y_t = b'x_t + u_t, u_t = sum_{i<=2} a_i u_{t-i} + c u_{t-m} + e_t, m the season of u.
//   Rar        Huber-robust regression y_t = b'x_t + u_t, u an AR(p) process, p in 0..3 by AIC.
//   Dmlr       y_t = b'x_t + g'x_{t-1} + u_t (distributed lag), u an ARIMA process as in Arimax.
//
// Every scheme has an intercept. With `difference_all_data` the target and the
// exogenous columns are first differenced before the scheme is fitted, and the
// forecasts are summed back. `diff_eta` makes the ARIMA errors integrated of
// order one; `disable_difference` turns every differencing off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

enum class ArimaxScheme : std::int32_t { Arimax = 0, Palr = 1, Rsar = 2, Rar = 3, Dmlr = 4 };

struct ArimaxConfig {
    ArimaxScheme scheme = ArimaxScheme::Arimax;
    bool disable_difference = false;
    bool difference_all_data = false;
    bool diff_eta = false;
};

// Every public member locks the model's state (fitting releases the GIL in the binding).
class Arimax {
public:
    // Longest horizon forecast_ahead computes.
    static constexpr std::int64_t kMaxSteps = 1'000'000;

    explicit Arimax(ArimaxConfig c = {}) : cfg_(c) {}
    // Fits the model to the whole series `y` with one exogenous row per value (rows may be empty).
    void update(const std::vector<double>& y, const std::vector<std::vector<double>>& X);
    // Forecast `steps` (1 .. kMaxSteps) after the last value, with `row` the exogenous values of the
    // future steps.
    double forecast_ahead(std::int64_t steps, const std::vector<double>& row) const;
    bool is_initialized() const;
    void reset();
    std::int64_t exogenous_count() const;
    std::vector<double> coefficients() const;
    const ArimaxConfig& config() const { return cfg_; }
    // Fewest points a series needs for a fit.
    std::int64_t minimum_points() const;

    std::string serialize() const;
    // Reads a form written by serialize(); a form whose fields disagree is refused with
    // std::invalid_argument.
    static Arimax deserialize(const std::string& bytes);

private:
    void io(Archive& a);
    void check() const;
    void clear();
    bool differencing_data() const { return cfg_.difference_all_data && !cfg_.disable_difference; }
    // Design row of the regression at time t of the working series.
    std::vector<double> design(const std::vector<double>& x, const std::vector<double>& x_prev) const;

    StateLock lock_;
    ArimaxConfig cfg_;
    bool fitted_ = false;
    std::int64_t k_ = 0;
    std::vector<double> beta_;        // regression coefficients, intercept first
    std::vector<double> ar_;          // autoregression of the errors or (Palr) of the response
    double seasonal_ar_ = 0;          // Rsar
    std::int64_t season_ = 0;         // Rsar
    std::string error_model_;         // serialised ARIMA of the errors (Arimax, Dmlr)
    std::vector<double> tail_;        // recent working-series values (Palr) or errors (Rsar, Rar)
    std::vector<double> last_x_;      // last exogenous row of the working series
    std::vector<double> last_raw_x_;  // last exogenous row as given
    double last_raw_y_ = 0;
};

}  // namespace divevi::forecast
