// Online univariate forecasting models over (timestamp, value) points.
//
// Every model collects a training sample, fits its parameters on it and then
// moves its state forward one point at a time. The parameters are fitted again,
// over a bounded window of the latest points, each time the number of absorbed
// points doubles since the last fit, so a fit on few early points gets corrected
// at amortised O(1) refits per point. Each point that arrives
// after the fit is first forecast one step ahead; the error joins the model's
// error history, from which prediction intervals are drawn.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "divevi/forecast/support.hpp"

namespace divevi::forecast {

// Window of recent points a model refits on, for a training sample of `training` points.
std::int64_t refit_window_for(std::int64_t training);

// Recent one-step errors. `capacity` 0 keeps every error.
struct ErrorHistory {
    std::int64_t capacity = 100;
    std::deque<double> errors;
    double sum_sq = 0.0;

    void add(double e);
    void clear();
    std::size_t size() const { return errors.size(); }
    // Mean squared one-step error (0 without errors).
    double mse() const;
    template <class A>
    void io(A& a) {
        a(capacity);
        a(errors);
        a(sum_sq);
    }
};

// Every public member locks the model's state, so one model may be updated in one thread while
// another asks it for forecasts; a copy has a lock of its own.
class Model {
public:
    virtual ~Model() = default;

    // Absorbs one point. Timestamps must not go back in time.
    void update(std::int64_t timestamp, double value);
    void update(const std::vector<std::int64_t>& timestamps, const std::vector<double>& values);
    bool is_initialized() const;
    // Forgets everything learnt: parameters, state, error history and timing.
    void reset_model();
    // Forecast for the time `timestamp` (any finite time, not only a tick), reached in steps of the
    // average interval after the last update.
    double forecast_at(double timestamp) const;
    // forecast_at() of every time, computed together where the model can (one recursion for
    // all the steps of a path).
    std::vector<double> forecasts_at(const std::vector<double>& timestamps) const;
    // Prediction interval (lower, upper) for `timestamp` at `confidence` in (0, 1).
    std::pair<double, double> bounds_at(double timestamp, double confidence) const;
    // -1 before the first point.
    std::int64_t last_time_updated() const;
    // Mean spacing of the absorbed timestamps; 0 before the second point.
    double average_interval() const;
    // Steps ahead of the last update at which the time `timestamp` lies, to the nearest step (at
    // least 1, at most the largest 64-bit integer). Throws std::invalid_argument for a time that is
    // not finite.
    std::int64_t steps_to(double timestamp) const;

    // Forecast `h` >= 1 steps after the last absorbed point (h below 1 counts as 1). Far horizons
    // are computed in closed form; a model that cannot reach `h` says so with std::invalid_argument.
    double forecast(std::int64_t h) const;
    // Standard deviation of the `h`-step error.
    double forecast_sd(std::int64_t h) const;

    virtual std::string kind() const = 0;
    std::string serialize() const;
    // Reads a form written by serialize(); a form whose fields disagree (state that does not fit
    // the parameters, counts beyond what the model can hold) is refused with std::invalid_argument.
    static std::unique_ptr<Model> deserialize(const std::string& bytes);
    std::unique_ptr<Model> clone() const { return deserialize(serialize()); }

    // The model's lock, for reading several members as one state.
    std::unique_lock<std::recursive_mutex> hold() const { return lock_.hold(); }
    // Points absorbed when the parameters were last fitted (0 before the first fit).
    std::int64_t last_fit_count() const;
    // Longest window of recent points a refit uses (0: the model is fitted only once).
    virtual std::int64_t refit_window() const { return 0; }
    // Most points absorbed between two refits, besides the refit each time the count doubles
    // (0: no such bound).
    virtual std::int64_t longest_refit_gap() const { return 0; }
    // Number of recent one-step errors the intervals are drawn from; 0 keeps every error.
    void set_error_history(std::int64_t capacity);

protected:
    friend class AutoForecaster;
    virtual bool fitted() const = 0;
    virtual void absorb(double value) = 0;      // moves the model by one point
    virtual double predict(std::int64_t h) const = 0;  // called only when fitted, h >= 1
    // predict() of every step (each >= 1), where the model can in one pass.
    virtual std::vector<double> predict_steps(const std::vector<std::int64_t>& steps) const;
    virtual void clear() = 0;                   // back to untrained
    // Multiplier of the one-step variance at horizon h (h by default).
    virtual double variance_factor(std::int64_t h) const { return double(h); }
    // Variance of one-step errors before any error was recorded.
    virtual double fit_variance() const { return 0.0; }
    virtual void io(Archive& a) = 0;            // model's own fields
    // Throws std::invalid_argument when the model's own fields, as read, disagree.
    virtual void check() const = 0;
    // Fits the parameters again on `recent` (the latest points, oldest first, the last one
    // just absorbed) and leaves the state at the end of it. A failed refit keeps the model as it was.
    virtual void refit(const std::vector<double>& recent) { (void)recent; }
    void io_base(Archive& a);
    void io_schedule(Archive& a);
    void check_base() const;
    // The latest points absorbed before the one being absorbed (at most refit_window()).
    const std::deque<double>& history() const { return recent_; }

    ErrorHistory errors_;

private:
    double forecast_unlocked(std::int64_t h) const;
    double forecast_sd_unlocked(std::int64_t h) const;
    std::int64_t steps_unlocked(double timestamp) const;
    double average_interval_unlocked() const;

    StateLock lock_;
    std::deque<double> recent_;   // latest points, at most refit_window()
    std::int64_t fit_count_ = 0;  // points absorbed at the last fit
    std::int64_t first_time_ = 0;
    std::int64_t last_time_ = 0;
    std::int64_t count_ = 0;
};

// ---------------------------------------------------------------- Holt-Winters

struct HoltWintersConfig {
    bool multiplicative = false;
    // Season length; 0 = found from the training sample, 1 = no season.
    std::int64_t season_length = 0;
    // Training sample size in points.
    std::int64_t training_size = 0;
    // When true the season length is found from the training sample even if one is given.
    bool compute_seasonality = false;
    // Fixed smoothing constants (negative = fitted).
    double alpha = -1, beta = -1, gamma = -1;
};

class HoltWinters final : public Model {
public:
    explicit HoltWinters(HoltWintersConfig c = {}) : cfg_(c) {}
    std::string kind() const override { return "holt_winters"; }
    const HoltWintersConfig& config() const { return cfg_; }
    // The season length a fit on the sample `y` takes (1: none).
    std::int64_t season_for(const std::vector<double>& y) const;
    double alpha() const { return alpha_; }
    double beta() const { return beta_; }
    double gamma() const { return gamma_; }
    std::int64_t season() const { return m_; }
    double level() const { return level_; }
    double trend() const { return trend_; }
    std::vector<double> seasonals() const { return {season_.begin(), season_.end()}; }
    double sse() const { return sse_; }

    // One pass of the recursions; returns the sum of squared one-step errors and,
    // when asked, the level, trend and season after each point.
    struct Path {
        std::vector<double> level, trend, season;
    };
    static double filter(const std::vector<double>& y, std::int64_t m, bool multiplicative, double alpha,
                         double beta, double gamma, double l0, double b0, const std::vector<double>& s0,
                         Path* path = nullptr);

protected:
    bool fitted() const override { return fitted_; }
    void absorb(double value) override;
    double predict(std::int64_t h) const override;
    void clear() override;
    double fit_variance() const override { return fit_var_; }
    void io(Archive& a) override;
    void check() const override;
    std::int64_t refit_window() const override;
    std::int64_t longest_refit_gap() const override { return refit_window(); }
    void refit(const std::vector<double>& recent) override;

private:
    // Fits on sample_; `warm` (alpha, beta, gamma) is one more starting point of the search.
    void fit(const double* warm = nullptr);
    HoltWintersConfig cfg_;
    std::vector<double> sample_;
    bool fitted_ = false;
    std::int64_t m_ = 1;
    double alpha_ = 0, beta_ = 0, gamma_ = 0, level_ = 0, trend_ = 0, sse_ = 0, fit_var_ = 0;
    std::deque<double> season_;  // season_[0] applies to the next point
};

// ---------------------------------------------------------------- ARIMA

// An order maximum of this value is chosen from the training sample.
constexpr std::int64_t kOrderFromData = -1;

struct ArimaConfig {
    // Order bounds; a maximum of kOrderFromData is chosen from the data. Whatever the bounds,
    // at most Arima::max_order() AR and MA terms are fitted.
    std::int64_t p_min = 0, p_max = 3, q_min = 0, q_max = 3;
    // Differencing order; negative = chosen from the training sample.
    std::int64_t d = -1;
    // Training sample size; below 1 = the default for the order bounds.
    std::int64_t min_training_data = -1;
    // Use p_max and q_max as they are instead of selecting the order.
    bool force_model = false;
    // Fit a constant (mean of the differenced series).
    bool with_mean = true;
};

class Arima final : public Model {
public:
    explicit Arima(ArimaConfig c = {}) : cfg_(c) {}
    std::string kind() const override { return "arima"; }
    std::int64_t training_size() const;
    std::int64_t p() const { return std::int64_t(phi_.size()); }
    std::int64_t q() const { return std::int64_t(theta_.size()); }
    std::int64_t d() const { return d_; }
    const std::vector<double>& ar() const { return phi_; }
    const std::vector<double>& ma() const { return theta_; }
    double mean() const { return mu_; }
    double sigma2() const { return sigma2_; }

    struct Fit {
        std::vector<double> phi, theta;
        double mu = 0, sigma2 = 0, css = 0, criterion = 0;  // criterion: Hannan-Quinn information criterion
    };
    // Conditional-sum-of-squares fit of an ARMA(p, q) with optional mean to `w`; the sum runs
    // from point `start` (at least p; -1: p), so that fits of several orders compare on the same points.
    static Fit fit_arma(const std::vector<double>& w, int p, int q, bool with_mean, int start = -1);
    static std::vector<double> difference(const std::vector<double>& y, int d);
    // Differencing order: differences are taken while the KPSS test rejects a stationary level
    // at 5 % (at most max_d).
    static int choose_d(const std::vector<double>& y, int max_d = 2);
    // KPSS statistic of a stationary level, with Bartlett weights over trunc(4 (n / 100)^(1/4)) lags
    // (0 for a series without variation).
    static double kpss_level(const std::vector<double>& y);
    // Most AR terms, and most MA terms, that a fit takes.
    static std::int64_t max_order();
    // Whether the order bounds are usable: 0 <= minimum <= max_order(), maximum at least the
    // minimum or kOrderFromData.
    static bool bounds_valid(const ArimaConfig& c);
    // Highest order searched between `low` and `high` on `points` points (at least `low`).
    static std::int64_t order_limit(std::int64_t low, std::int64_t high, std::int64_t points);
    // Forecasts 1 .. h steps after the last absorbed point, in one pass.
    std::vector<double> forecast_path(std::int64_t h) const;

protected:
    bool fitted() const override { return fitted_; }
    void absorb(double value) override;
    double predict(std::int64_t h) const override;
    std::vector<double> predict_steps(const std::vector<std::int64_t>& steps) const override;
    void clear() override;
    double variance_factor(std::int64_t h) const override;
    double fit_variance() const override { return sigma2_; }
    void io(Archive& a) override;
    void check() const override;
    std::int64_t refit_window() const override;
    void refit(const std::vector<double>& recent) override;

private:
    void fit();
    void push(double y);
    // Forecast h steps ahead; with `path`, every step's forecast is appended to it.
    double forecast_steps(std::int64_t h, std::vector<double>* path) const;
    ArimaConfig cfg_;
    std::vector<double> sample_;
    bool fitted_ = false;
    std::int64_t d_ = 0;
    std::vector<double> phi_, theta_;
    double mu_ = 0, sigma2_ = 0;
    std::deque<double> raw_;    // last d raw values (oldest first)
    std::deque<double> w_;      // last p differenced values (newest first)
    std::deque<double> eps_;    // last q innovations (newest first)
};

// ---------------------------------------------------------------- BATS

struct BatsConfig {
    std::int64_t training_size = 0;  // below 8: 8
    bool box_cox = true;
    std::vector<std::int64_t> seasons;  // empty: found from the training sample
    bool find_seasons = true;
};

class Bats final : public Model {
public:
    explicit Bats(BatsConfig c = {}) : cfg_(std::move(c)) {}
    std::string kind() const override { return "bats"; }
    double lambda() const { return lambda_; }
    bool uses_box_cox() const { return use_box_cox_; }
    const std::vector<std::int64_t>& seasons() const { return periods_; }
    // The seasons a fit on the sample `y` takes.
    std::vector<std::int64_t> seasons_for(const std::vector<double>& y) const;
    // Whether a fit on the sample `y` weighs the Box-Cox transform (a refit: whether the model uses it).
    bool transform_considered(const std::vector<double>& y) const;
    // alpha, beta, damping, the seasonal gammas, AR and MA coefficient of the errors.
    const std::vector<double>& parameters() const { return par_; }

protected:
    bool fitted() const override { return fitted_; }
    void absorb(double value) override;
    double predict(std::int64_t h) const override;
    void clear() override;
    double fit_variance() const override { return fit_var_; }
    void io(Archive& a) override;
    void check() const override;
    std::int64_t refit_window() const override;
    void refit(const std::vector<double>& recent) override;

private:
    struct State {
        double level = 0, trend = 0, d = 0, e = 0;
        std::vector<std::deque<double>> season;  // per period, front applies next
    };
    double run(const std::vector<double>& z, const std::vector<double>& par, State& s) const;
    double step(State& s, const std::vector<double>& par, double z) const;
    State initial_state(const std::vector<double>& z) const;
    // Mean absolute error (original scale) of the forecasts 1 .. horizon steps ahead from origins
    // spread over the sample `y` (transformed: `z`, by the exponent `lambda` when `box_cox`), the
    // recursions started at `init`.
    double forecast_error(const std::vector<double>& y, const std::vector<double>& z, const std::vector<double>& par,
                          const State& init, int horizon, bool box_cox, double lambda) const;
    // Fits on sample_; a refit keeps the Box-Cox choice and starts from the current parameters.
    void fit(bool refitting = false);
    double transform(double y) const;
    double inverse_box_cox_if(double z) const;
    BatsConfig cfg_;
    std::vector<double> sample_;
    bool fitted_ = false, use_box_cox_ = false;
    double lambda_ = 1.0, fit_var_ = 0;
    std::vector<std::int64_t> periods_;
    std::vector<double> par_;
    State state_;
};

// ---------------------------------------------------------------- auto forecaster

class AutoForecaster final : public Model {
public:
    AutoForecaster(std::int64_t min_training_data = 8, std::int64_t error_window = 50);
    std::string kind() const override { return "auto"; }
    // Index of the candidate whose recent absolute error at the tracked horizon serving `h` steps
    // is smallest (-1 before training): one step ahead the plain mean of the one-step errors,
    // further the mean weighted towards the latest errors (see `score`).
    int chosen(int h = 1) const;
    // The share of each candidate in the forecast `h` steps ahead (they add up to 1; none before
    // training). The chosen candidate forecasts together with every candidate whose errors in the
    // same record are not significantly above its own: the latest errors of both, paired by their
    // forecast origin, differ on average by no more than three standard errors of that mean
    // (weighted towards the latest as `score` weighs them, and beyond one step only the errors of
    // the candidates' own forecasts). Each weighs the chosen one's score over its own (the chosen
    // one weighs 1) before the shares are scaled to add up to 1. The prediction bounds are centred
    // on the shared forecast, their width from the forecaster's own one-step errors as for any
    // model. A form written before the mean errors over the horizon were tracked forecasts with
    // the chosen candidate alone.
    std::vector<double> shares(int h = 1) const;
    std::vector<std::string> candidates() const;
    // Horizons beyond one step at which the candidates' errors are tracked: powers of two below
    // the shortest season (at most 8), the seasons found and twice the longest (empty before
    // training). A forecast up to 8 steps ahead goes by the record of the nearest tracked horizon
    // at or above h, a longer one by the tracked horizon beyond 8 nearest on a logarithmic scale.
    const std::vector<std::int64_t>& horizons() const { return horizons_; }
    // The statistic that ranks candidate `i` at horizon `h`: the mean of its recent absolute
    // errors in the record that serves `h`, weighted towards the latest beyond one step (NaN when
    // the record is empty). An error at a tracked horizon h is the mean absolute error of one
    // forecast origin's forecasts 1 .. h steps ahead (in forms written before version 5, the
    // absolute error h steps ahead).
    double mean_error(std::size_t i, int h) const;

protected:
    bool fitted() const override;
    void absorb(double value) override;
    double predict(std::int64_t h) const override;
    void clear() override;
    double fit_variance() const override;
    void io(Archive& a) override;
    void check() const override;
    std::int64_t refit_window() const override;
    // The shortest of the candidates' longest gaps between refits.
    std::int64_t longest_refit_gap() const override;
    void refit(const std::vector<double>& recent) override;

private:
    // Candidate `i` (Holt-Winters, ARIMA, BATS), untrained, for a training sample of `training`;
    // `mean_rule` false: the ARIMA candidate of the forms before version 5 (orders up to 2, not 3).
    static std::unique_ptr<Model> make_candidate(std::size_t i, std::int64_t training, bool mean_rule);
    std::vector<std::unique_ptr<Model>> make_candidates(std::int64_t training) const;
    void build();
    struct Backtest;
    // The horizons to track for the fitted candidates' seasons (or, given a sample, for the seasons
    // their fits on it would take); `shortest` is set to the shortest horizon beyond the powers of
    // two (a season, or the fallback when none was found).
    std::vector<std::int64_t> tracked_horizons(std::int64_t& shortest, const std::vector<double>* sample = nullptr) const;
    // Once the candidates are fitted: the horizons to track and a backtest on the training sample
    // that seeds every error record, so that the choice is informed before any later point. An
    // `early` backtest, run beside the fits, serves when it was planned for the same horizons.
    void start_tracking(Backtest* early = nullptr);
    // After a refit that changed the horizons: moves to `horizons`, keeping the records of the ones
    // tracked before and seeding the others by a backtest on `recent`.
    void retrack(const std::vector<std::int64_t>& horizons, std::int64_t shortest, const std::vector<double>& recent);
    // Forecasts of the fitted candidates at the tracked horizons in `slots`, from the latest point.
    void await_forecasts(const std::vector<bool>& slots);
    // Candidate `i`'s forecasts 1 .. the longest tracked horizon from the forecast origin `origin`
    // (the next point's position), kept until their points came; only every `path_stride()`-th
    // origin, so that the forecasts kept stay within kPathBudget per candidate.
    void push_path(std::size_t i, std::int64_t origin);
    // A candidate's forecasts 1 .. `steps` steps ahead of its latest point.
    static std::vector<double> forecasts_ahead(const Model& m, std::size_t steps);
    std::int64_t path_stride() const;
    // The errors of candidate `i`'s kept forecasts at the point `point` of value `value`: the
    // mean error 1 .. h steps ahead of an origin h steps back joins the record at horizon h.
    void track_paths(std::size_t i, std::int64_t point, double value);
    // Seeds the records in `seed` (and the one-step records when `seed_steps`) from fresh
    // candidates trained on parts of `sample`. `seasonal`: the shortest horizon seeded from
    // forecasts over whole seasons; the shorter ones are seeded step by step near its end.
    void backtest(const std::vector<double>& sample, std::int64_t seasonal, const std::vector<bool>& seed,
                  bool seed_steps);
    // The backtest in three steps: its runs, planned for a sample of `n` points and `horizons`;
    // the runs, side by side (touching nothing of the forecaster); their errors into the records.
    Backtest plan_backtest(std::int64_t n, const std::vector<std::int64_t>& horizons, std::int64_t seasonal,
                           std::vector<bool> seed, bool seed_steps) const;
    static void run_backtest(Backtest& b, const std::vector<double>& sample);
    void record_backtest(const Backtest& b);
    void record(std::deque<double>& errors, double e) const;
    // The mean of candidate `i`'s record at tracked horizon `slot` (-1: its one-step errors). Beyond
    // one step the mean is weighted towards the latest errors: each of the errors that came from
    // the candidate's own forecasts weighs half as much as the one `error_history_length` / 2
    // later (the latest weighs 1), and the errors seeded by a backtest weigh as the earliest of
    // those would one step further back; a record of seeds only takes the plain mean.
    double score(std::size_t i, std::ptrdiff_t slot) const;
    // Among the fitted candidates with errors in their record at `slot`, the one that scores least.
    int choose(std::ptrdiff_t slot) const;
    // The tracked horizon whose record serves a forecast `h` steps ahead (-1: the one-step errors).
    std::ptrdiff_t slot_for(int h) const;
    const std::deque<double>& record_at(std::size_t i, std::ptrdiff_t slot) const;
    // Whether candidate `i`'s errors in the record at `slot` are not significantly above those of
    // candidate `c` (see `shares`).
    bool ties(std::size_t i, std::size_t c, std::ptrdiff_t slot) const;

    std::int64_t min_training_ = 8, window_ = 50;
    // The records hold mean errors over the horizon and tied candidates share the forecast (false:
    // a form written before version 5, whose records hold the error h steps ahead, kept as it was).
    bool mean_rule_ = true;
    std::vector<std::unique_ptr<Model>> models_;
    std::vector<std::deque<double>> recent_;  // absolute one-step errors per candidate
    std::vector<std::int64_t> horizons_;
    // Per candidate and tracked horizon (forms before version 5 only): forecasts waiting for their
    // point (the count it comes at, the value). Then the recent errors at that horizon.
    std::vector<std::vector<std::deque<std::int64_t>>> due_;
    std::vector<std::vector<std::deque<double>>> waiting_;
    std::vector<std::vector<std::deque<double>>> errors_;
    // Per candidate and tracked horizon: how many of the latest errors in the record came from the
    // candidate's own forecasts (the others were seeded), at most `window_`.
    std::vector<std::vector<std::int64_t>> live_;
    std::vector<double> sample_;  // the points before tracking starts
    std::int64_t seen_ = 0;
    bool tracking_ = false;
    // Per candidate, oldest first: forecasts from recent origins 1 .. H steps ahead (H the longest
    // tracked horizon when the origin came) and the sum of their absolute errors so far.
    struct Path {
        std::int64_t origin = 0;  // the position of the point forecast one step ahead
        double sum = 0.0;
        std::vector<double> ahead;
    };
    std::vector<std::deque<Path>> paths_;
};

// ---------------------------------------------------------------- season selection

class SeasonSelector {
public:
    // Peaks whose period lies within `sub_season_percent_delta` of a multiple or
    // divisor of a stronger peak's period count as its harmonics.
    explicit SeasonSelector(double sub_season_percent_delta = 0.0) : delta_(sub_season_percent_delta) {}
    // Strongest season length, or -1 when the series is too short or has none.
    std::int64_t season_length(const std::vector<double>& y) const;
    // Up to `num_seasons` season lengths, strongest first.
    std::vector<std::int64_t> multi_season_length(std::int64_t num_seasons, const std::vector<double>& y) const;
    double delta() const { return delta_; }

private:
    double delta_;
};

}  // namespace divevi::forecast
