// Forecasting-model forms that do not come from this library, far horizons and the refit schedule.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "divevi/forecast/detectors.hpp"
#include "divevi/forecast/exogenous.hpp"
#include "divevi/forecast/models.hpp"

using namespace divevi::forecast;

namespace {

// As a count of doubles this would be 8 TiB, and as a number of steps it is too many to iterate,
// so code that allocates or loops in proportion to it cannot pass.
constexpr std::int64_t kHuge = std::int64_t(1) << 40;

// The last of n timestamps is n - 1, so a forecast h steps ahead is for time n - 1 + h; the
// horizon checks below use this.
std::vector<std::int64_t> ticks(std::size_t n) {
    std::vector<std::int64_t> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = std::int64_t(i);
    return t;
}

std::vector<double> noisy_sine(std::size_t n, double period, double noise, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> e(0.0, noise);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = 10.0 + std::sin(2 * M_PI * double(i) / period) + e(rng);
    return y;
}

// The fields every model form starts and ends with, in the order the models write them.
struct Base {
    // The defaults agree with each other: timestamps 0 to 99 make 100 points, all of them covered
    // by the last fit. A case that changes one of these values has to keep the rest consistent, or
    // it may be refused for another reason.
    std::int64_t capacity = 100;
    std::deque<double> errors;
    double sum_sq = 0;
    std::int64_t first = 0, last = 99, count = 100;
    std::deque<double> recent;
    std::int64_t fit_count = 100;
};

// The shared fields enclose the model's own: own runs after count and before recent, and must
// write its fields in exactly the order the reader expects. The Base is a copy, so archiving
// cannot alter the caller's form.
std::string form(const std::string& kind, Base b, const std::function<void(Archive&)>& own) {
    Archive a;
    a.header(kind);
    a(b.capacity);
    a(b.errors);
    a(b.sum_sq);
    a(b.first);
    a(b.last);
    a(b.count);
    own(a);
    a(b.recent);
    a(b.fit_count);
    return a.bytes();
}

// A Holt-Winters model as stored, valid by default so that a test can break one field at a time.
// The settings come first and the fitted state after them; m and the length of season have to
// agree. The order of the calls in bytes(), not that of the members, decides the layout.
struct HoltWintersForm {
    bool multiplicative = false;
    std::int64_t season_length = 4, training = 8;
    bool compute = false;
    double alpha = -1, beta = -1, gamma = -1;
    std::vector<double> sample;
    bool fitted = true;
    std::int64_t m = 4;
    double a = 0.3, b = 0.01, g = 0.1, level = 10, trend = 0.1, sse = 1, fit_var = 0.1;
    std::deque<double> season{1, -1, 1, -1};
    Base base;
    std::string bytes() const {
        return form("holt_winters", base, [&](Archive& ar) {
            // bytes() is const, so the archive is given the fields of a mutable copy. The comma
            // operator runs the calls from left to right, which fixes the order of the fields.
            auto s = *this;
            ar(s.multiplicative), ar(s.season_length), ar(s.training), ar(s.compute), ar(s.alpha), ar(s.beta),
                ar(s.gamma), ar(s.sample), ar(s.fitted), ar(s.m), ar(s.a), ar(s.b), ar(s.g), ar(s.level), ar(s.trend),
                ar(s.sse), ar(s.fit_var), ar(s.season);
        });
    }
};

// An ARIMA model as stored, valid by default. Here d is the requested differencing, -1 in the
// default, and d_ the one in use. The lists go in pairs: w has one value for each phi, eps one for
// each theta, and raw one for each order of d_, so a case that changes one of them has to change
// its partner too.
struct ArimaForm {
    std::int64_t p_min = 0, p_max = 3, q_min = 0, q_max = 3, d = -1, min_training = 40;
    bool force = false, with_mean = true;
    std::vector<double> sample;
    bool fitted = true;
    std::int64_t d_ = 1;
    std::vector<double> phi{0.5}, theta{0.2};
    double mu = 0, sigma2 = 1;
    std::deque<double> raw{3.0}, w{0.5}, eps{0.1};
    Base base;
    std::string bytes() const {
        return form("arima", base, [&](Archive& ar) {
            auto s = *this;
            ar(s.p_min), ar(s.p_max), ar(s.q_min), ar(s.q_max), ar(s.d), ar(s.min_training), ar(s.force),
                ar(s.with_mean), ar(s.sample), ar(s.fitted), ar(s.d_), ar(s.phi), ar(s.theta), ar(s.mu), ar(s.sigma2),
                ar(s.raw), ar(s.w), ar(s.eps);
        });
    }
};

// A BATS model as stored, valid by default. Each entry of periods has its own deque in season, of
// that very length (3 and {1, 0, -1}), and the size of par depends on the seasons, so adding or
// removing a season touches all three.
struct BatsForm {
    std::int64_t training = 40;
    bool box_cox = false;
    std::vector<std::int64_t> seasons;
    bool find = true;
    std::vector<double> sample;
    bool fitted = true, use_box_cox = false;
    double lambda = 1, fit_var = 0.5;
    std::vector<std::int64_t> periods{3};
    std::vector<double> par{0.3, 0.01, 0.95, 0.1, 0.0, 0.0};
    double level = 10, trend = 0, d = 0, e = 0;
    std::vector<std::deque<double>> season{{1, 0, -1}};
    Base base;
    std::string bytes() const {
        return form("bats", base, [&](Archive& ar) {
            auto s = *this;
            ar(s.training), ar(s.box_cox), ar(s.seasons), ar(s.find), ar(s.sample), ar(s.fitted), ar(s.use_box_cox),
                ar(s.lambda), ar(s.fit_var), ar(s.periods), ar(s.par), ar(s.level), ar(s.trend), ar(s.d), ar(s.e);
            // The list of seasonal states is written as its count followed by each deque.
            std::uint64_t k = s.season.size();
            ar(k);
            for (auto& q : s.season) ar(q);
        });
    }
};

// An auto forecaster's form; without horizons it is tracking as a form of version 2 reads.
struct AutoForm {
    // One entry per slot, each the complete bytes of another model; an empty string stands for a
    // slot without a candidate.
    std::vector<std::string> candidates;
    std::vector<std::int64_t> horizons;
    // Per candidate (none for an empty slot, else one per horizon): recorded errors and how many
    // of the latest came from the candidate's own forecasts.
    std::vector<std::vector<std::deque<double>>> errors;
    // These counts may not exceed the number of recorded errors; the recorded errors beyond them
    // are the seeds.
    std::vector<std::vector<std::int64_t>> live;
    std::int64_t seen = 0;
    // The rule (mean errors over the horizon, shared forecasts) and per candidate the forecasts
    // kept for it: origin, sum of the errors so far, the forecasts.
    bool mean_rule = true;
    struct Path {
        std::int64_t origin = 0;
        double sum = 0;
        std::vector<double> ahead;
    };
    std::vector<std::vector<Path>> paths;
    // Setting an older version leaves out the fields which that version did not have and stamps
    // the number into the header.
    std::uint32_t version = Archive::kVersion;
    std::string bytes() const {
        std::string out = form("auto", Base{}, [&](Archive& ar) {
            std::int64_t min_training = 8, window = 50;
            std::uint64_t k = candidates.size();
            ar(min_training), ar(window), ar(k);
            for (auto c : candidates) {
                std::deque<double> recent;
                ar(c), ar(recent);
            }
            auto h = horizons;
            auto e = errors;
            auto l = live;
            // Tests may leave errors and live empty or short; padding them gives every slot a
            // list, as the reader expects one per candidate.
            e.resize(k), l.resize(k);
            std::vector<std::vector<std::deque<std::int64_t>>> due(k);
            std::vector<std::vector<std::deque<double>>> waiting(k);
            for (std::size_t i = 0; i < k; ++i) {
                // due and waiting get one empty deque for each horizon a candidate has errors for,
                // so their shapes match and no forecast is pending.
                due[i].resize(e[i].size());
                waiting[i].resize(e[i].size());
            }
            std::vector<double> sample;
            std::int64_t s = seen;
            bool tracking = true;
            ar(h), ar(due), ar(waiting), ar(e), ar(sample), ar(s), ar(tracking);
            // The counts of own errors exist from version 4 on, the rule and the kept forecasts
            // from version 5 on. The return below leaves only this lambda, so form() still appends
            // the shared closing fields.
            if (version >= 4) ar(l);
            if (version < 5) return;
            bool rule = mean_rule;
            ar(rule);
            auto kept = paths;
            kept.resize(k);
            for (auto& p : kept) {
                std::uint64_t n = p.size();
                ar(n);
                for (auto& path : p) ar(path.origin), ar(path.sum), ar(path.ahead);
            }
        });
        // The version is the four-byte field at offset 4 of the header. It is overwritten
        // afterwards because header() takes only the kind.
        std::memcpy(out.data() + 4, &version, sizeof version);
        return out;
    }
};

std::string auto_form(const std::vector<std::string>& candidates) {
    AutoForm f;
    f.candidates = candidates;
    return f.bytes();
}

// Holt-Winters, no ARIMA and BATS, tracking 2 steps ahead with these records.
AutoForm auto_form_at_2(std::vector<std::vector<std::deque<double>>> errors, std::vector<std::vector<std::int64_t>> live) {
    AutoForm f;
    // Slot 1 is empty, so errors and live passed in need an empty entry there: index 0 is
    // Holt-Winters and index 2 is BATS.
    f.candidates = {HoltWintersForm{}.bytes(), "", BatsForm{}.bytes()};
    f.horizons = {2};
    f.errors = std::move(errors);
    f.live = std::move(live);
    return f;
}

}  // namespace

TEST(ForecastForms, HandMadeFormsOfEveryKindReadAndForecast) {
    for (const auto& bytes : {HoltWintersForm{}.bytes(), ArimaForm{}.bytes(), BatsForm{}.bytes()}) {
        const auto m = Model::deserialize(bytes);
        EXPECT_TRUE(m->is_initialized()) << m->kind();
        EXPECT_TRUE(std::isfinite(m->forecast(7))) << m->kind();
        // Equal bytes after reading and writing show that no field is dropped, reordered or
        // normalised on the way.
        EXPECT_EQ(m->serialize(), bytes) << m->kind();
    }
}

TEST(ForecastForms, ArimaFormsBeyondTheOrderCapAreReadAsStored) {
    // Forms written before the order search was capped: orders and minimums above the cap.
    ArimaForm f;
    // The order is two above the cap and p_max one more, so the bounds still enclose it. Both phi
    // and w are resized, because their lengths must match.
    const std::int64_t over = Arima::max_order() + 2;
    f.p_min = over, f.p_max = over + 1;
    f.phi.assign(std::size_t(over), 0.05);
    f.w.assign(std::size_t(over), 0.5);
    const auto m = Model::deserialize(f.bytes());
    EXPECT_TRUE(std::isfinite(m->forecast(5)));
    EXPECT_EQ(m->serialize(), f.bytes());
    // A bound chosen from the data reads too; its order is within the cap.
    ArimaForm data;
    // A marker in place of a numeric bound; the default form's single phi remains valid under it.
    data.p_max = kOrderFromData;
    EXPECT_TRUE(std::isfinite(Model::deserialize(data.bytes())->forecast(3)));
}

// Each case takes a valid form, spoils it and stores the bytes with a name; a single loop at the
// end expects all of them to be refused. The forms read without error after the loop show that the
// auto forms are refused for the change and not for their basic shape.
TEST(ForecastForms, FieldsThatDisagreeAreRefusedWhenRead) {
    std::vector<std::pair<std::string, std::string>> cases;
    auto hw = [&](const char* name, auto change) {
        HoltWintersForm f;
        change(f);
        cases.emplace_back(std::string("holt-winters: ") + name, f.bytes());
    };
    // The season length has to be compared with the stored state before anything is sized by it,
    // or reading would try to allocate 2^40 values.
    hw("huge season without seasonal state", [](auto& f) { f.m = kHuge, f.season.clear(); });
    hw("seasonal state shorter than the season", [](auto& f) { f.season.pop_back(); });
    hw("a season below 1", [](auto& f) { f.m = 0; });
    hw("a constant outside [0, 1]", [](auto& f) { f.a = 7; });
    hw("a NaN level", [](auto& f) { f.level = std::nan(""); });
    hw("a NaN given constant", [](auto& f) { f.alpha = std::nan(""); });
    // fit_count is cleared as well, so the leftover seasonal state is what contradicts the missing
    // fit.
    hw("a seasonal state without a fit", [](auto& f) { f.fitted = false, f.base.fit_count = 0; });
    auto arima = [&](const char* name, auto change) {
        ArimaForm f;
        change(f);
        cases.emplace_back(std::string("arima: ") + name, f.bytes());
    };
    arima("d = 2 without stored values", [](auto& f) { f.d_ = 2, f.raw.clear(); });
    // Three stored values match d_ = 3, which leaves the bound on d_ itself as the only rule
    // broken.
    arima("d beyond its bound", [](auto& f) { f.d_ = 3, f.raw = {1, 2, 3}; });
    arima("more AR terms than p_max", [](auto& f) { f.p_max = 0; });
    arima("order bounds out of order", [](auto& f) { f.p_min = 4; });
    arima("more lagged values than the order", [](auto& f) { f.w = {1, 2}; });
    arima("a negative variance", [](auto& f) { f.sigma2 = -1; });
    arima("a fit count beyond the points", [](auto& f) { f.base.fit_count = f.base.count + 1; });
    // count is one below the largest value, so fit_count can still be formed as that largest value
    // without overflow, while twice fit_count no longer fits in 64 bits.
    arima("a fit count whose doubling overflows", [](auto& f) {
        f.base.count = std::numeric_limits<std::int64_t>::max() - 1, f.base.fit_count = f.base.count + 1;
    });
    arima("more errors than the history holds", [](auto& f) { f.base.capacity = 1, f.base.errors = {1, 2}; });
    arima("recent points beyond the refit window", [](auto& f) { f.base.recent.assign(600, 1.0); });
    arima("timestamps out of order", [](auto& f) { f.base.first = 5, f.base.last = 4; });
    auto bats = [&](const char* name, auto change) {
        BatsForm f;
        change(f);
        cases.emplace_back(std::string("bats: ") + name, f.bytes());
    };
    bats("a season without state", [](auto& f) { f.season.clear(); });
    bats("seasonal state shorter than the season", [](auto& f) { f.season[0].pop_back(); });
    bats("parameters that do not fit the seasons", [](auto& f) { f.par.pop_back(); });
    // The state has length 1 as well, so it agrees with the period and the period alone is at
    // fault.
    bats("a season of 1", [](auto& f) { f.periods = {1}, f.season = {{0}}; });
    cases.emplace_back("auto: an auto forecaster inside itself", auto_form({auto_form({"", "", ""}), "", ""}));
    cases.emplace_back("auto: a candidate of the wrong kind", auto_form({ArimaForm{}.bytes(), "", ""}));
    cases.emplace_back("auto: slots missing", auto_form({""}));
    // Slot 0 claims three own errors but records two.
    cases.emplace_back("auto: more own errors than the record holds",
                       auto_form_at_2({{{1, 2}}, {}, {{3}}}, {{3}, {}, {0}}).bytes());
    // Places the given kept forecasts in slot 0 of an otherwise valid form. A path from origin o
    // with n forecasts covers the points o + 1 to o + n, and seen says how many points have come.
    const auto kept = [](std::vector<AutoForm::Path> paths, std::int64_t seen) {
        AutoForm f = auto_form_at_2({{{1}}, {}, {{2}}}, {{1}, {}, {1}});
        f.seen = seen;
        f.paths = {std::move(paths), {}, {}};
        return f.bytes();
    };
    cases.emplace_back("auto: kept forecasts from an origin to come", kept({{5, 0, {1, 2}}}, 4));
    // Origin 2 with two forecasts ends at point 4, which has already come, so nothing of the path
    // is left to wait for.
    cases.emplace_back("auto: kept forecasts whose points all came", kept({{2, 0, {1, 2}}}, 4));
    cases.emplace_back("auto: kept forecasts out of order", kept({{4, 0, {1, 2}}, {3, 0, {1, 2}}}, 4));
    cases.emplace_back("auto: kept forecasts with a negative error sum", kept({{4, -1, {1, 2}}}, 4));
    cases.emplace_back("trailing bytes", ArimaForm{}.bytes() + "x");
    for (const auto& [name, bytes] : cases) EXPECT_THROW(Model::deserialize(bytes), std::invalid_argument) << name;
    EXPECT_NO_THROW(Model::deserialize(auto_form({HoltWintersForm{}.bytes(), "", BatsForm{}.bytes()})));
    // Origins ascend and none lies beyond 4. The path from 3 has met one of its two points and may
    // carry an error sum of 1; the path from 4 has met none and carries 0.
    EXPECT_NO_THROW(Model::deserialize(kept({{3, 1, {1, 2}}, {4, 0, {1, 2}}}, 4)));
}

TEST(ForecastForms, AutoForecasterRanksBySeedsAndOwnErrorsAsStored) {
    // One horizon (2 steps): Holt-Winters has four errors (the latest last), BATS three seeds.
    AutoForm f = auto_form_at_2({{{1, 1, 1, 7}}, {}, {{2.53, 2.53, 2.53}}}, {});
    // The weight of an error shrinks by this factor, about 0.973, for each newer own error, so it
    // halves every 25.
    const double d = std::pow(0.5, 2.0 / 50);
    const auto mean_at_2 = [](const AutoForm& form) {
        const auto m = Model::deserialize(form.bytes());
        const auto& a = dynamic_cast<const AutoForecaster&>(*m);
        return std::pair{a.mean_error(0, 2), a.chosen(2)};
    };
    for (std::uint32_t version : {3u, 4u}) {
        // Seeds only (and every form from before the counts): the plain mean.
        f.version = version;
        f.live = {{0}, {}, {0}};
        // The plain mean is (1 + 1 + 1 + 7) / 4 = 2.5, just below the 2.53 of BATS, so slot 0 is
        // chosen.
        EXPECT_EQ(mean_at_2(f), std::pair(2.5, 0)) << version;
    }
    // Two own errors: the latest weighs 1, the one before d, the seeds d^2 each.
    f.live = {{2}, {}, {0}};
    // The loop leaves version at 4, the first that stores the counts; version 3 would drop them
    // and give the plain mean again.
    const auto [mean, chosen] = mean_at_2(f);
    EXPECT_DOUBLE_EQ(mean, (7 + d + 2 * d * d) / (1 + d + 2 * d * d));
    // The large latest error now counts more: the weighted mean is about 2.553, above 2.53, and
    // the choice moves to slot 2 although the recorded errors are the same.
    EXPECT_EQ(chosen, 2);
}

TEST(ForecastForms, AutoForecasterSharesItsForecastWithCandidatesNotSignificantlyWorse) {
    // Four own errors each 2 steps ahead (the latest last): BATS's differ from Holt-Winters's by
    // noise around a small mean (a tie), or by 0.5 every time (significantly worse).
    const std::deque<double> hw{1.0, 1.2, 0.9, 1.1}, close{1.1, 1.0, 1.2, 1.0}, worse{1.5, 1.7, 1.4, 1.6};
    const double d = std::pow(0.5, 2.0 / 50);
    // Repeats the weighting independently, from the latest error backwards. All four errors are
    // the candidate's own, so the weights run on as 1, d, d^2 and d^3.
    const auto score = [&](const std::deque<double>& e) {
        double sum = 0, weights = 0, w = 1;
        for (auto x = e.rbegin(); x != e.rend(); ++x, w *= d) sum += w * *x, weights += w;
        return sum / weights;
    };
    const double hw_f = Model::deserialize(HoltWintersForm{}.bytes())->forecast(2);
    const double bats_f = Model::deserialize(BatsForm{}.bytes())->forecast(2);
    // If both models forecast nearly the same value, a wrong mix could not be told from a right
    // one.
    ASSERT_GT(std::abs(hw_f - bats_f), 1e-3);
    for (const auto& [bats, tied] : {std::pair{close, true}, std::pair{worse, false}}) {
        AutoForm f = auto_form_at_2({{hw}, {}, {bats}}, {{4}, {}, {4}});
        const auto m = Model::deserialize(f.bytes());
        const auto& a = dynamic_cast<const AutoForecaster&>(*m);
        // A tied candidate weighs the chosen one's score over its own.
        const double w = tied ? score(hw) / score(bats) : 0.0;
        EXPECT_EQ(a.chosen(2), 0);
        const auto shares = a.shares(2);
        ASSERT_EQ(shares.size(), 3u);
        // In the tied case the scores are about 1.050 and 1.075, so w is about 0.977 and the
        // shares about 0.506 and 0.494. In the other case w is 0 and Holt-Winters takes
        // everything.
        EXPECT_NEAR(shares[0], 1 / (1 + w), 1e-12) << tied;
        EXPECT_NEAR(shares[2], w / (1 + w), 1e-12) << tied;
        EXPECT_EQ(shares[1], 0.0);
        EXPECT_NEAR(m->forecast(2), (hw_f + w * bats_f) / (1 + w), 1e-9) << tied;
        // With seeds only nothing pairs: the chosen candidate forecasts alone.
        f.live = {{0}, {}, {0}};
        // Exact equality is possible because the forecast is then a single model's own and not a
        // weighted sum.
        EXPECT_EQ(Model::deserialize(f.bytes())->forecast(2), hw_f) << tied;
        // A form from before the rule forecasts with the chosen candidate alone.
        f.live = {{4}, {}, {4}};
        f.version = 4;
        EXPECT_EQ(Model::deserialize(f.bytes())->forecast(2), hw_f) << tied;
        // Writing an old form again must keep its old rule; if the rule were lost, the tied case
        // would turn into a mix after the second read.
        EXPECT_EQ(Model::deserialize(Model::deserialize(f.bytes())->serialize())->forecast(2), hw_f) << tied;
    }
}

TEST(ForecastForms, OrderBoundsNearTheIntegerLimitFitInTimeProportionalToTheData) {
    ArimaForm f;
    // An ARIMA model that has seen nothing: every fitted list is emptied together with d_, and the
    // counts below are 0, so the form is consistent.
    f.fitted = false, f.d_ = 0, f.phi.clear(), f.theta.clear(), f.raw.clear(), f.w.clear(), f.eps.clear();
    // Bounds of 2^31 - 1 are far beyond what 60 points can support. The training size is given as
    // 40, so the update below does reach a fit.
    f.p_max = f.q_max = (std::int64_t(1) << 31) - 1, f.min_training = 40;
    f.base = Base{100, {}, 0, 0, 0, 0, {}, 0};
    const auto m = Model::deserialize(f.bytes());
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> y(60);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(double(i));
    m->update(ticks(y.size()), y);
    EXPECT_TRUE(m->is_initialized());
    // The limit is generous for a slow machine; it is there to catch work or memory that grows
    // with the order bounds instead of the data.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Without a given training size the default saturates instead of wrapping.
    f.min_training = -1, f.p_max = f.q_max = std::numeric_limits<std::int64_t>::max() / 2;
    // The two bounds add up to one less than the largest 64-bit value, so adding little more would
    // wrap. A wrapped, negative training size could count as already reached.
    EXPECT_FALSE(Model::deserialize(f.bytes())->is_initialized());
}

TEST(ForecastForms, DetectorsAndExogenousModelsCheckWhatTheyRead) {
    // A windowed detector whose stored windows are shorter than its window size.
    Archive a;
    // The detector's fields are written by hand in stored order, with a complete ARIMA form
    // embedded as a string. The only stored window has one value where size and window both say 3.
    a.header("windowed_residual");
    std::int64_t interval = 0, size = 3;
    std::string model = ArimaForm{}.bytes();
    double confidence = 0.95;
    std::int64_t k = 2, min_windows = 1, regular = 0, window = 3, history = 10;
    std::deque<std::vector<double>> windows{{1.0}};
    std::deque<double> scores, residuals;
    bool seen = false;
    std::int64_t last_time = 0;
    double last_value = 0;
    a(interval), a(size), a(model), a(confidence), a(k), a(min_windows), a(regular), a(window), a(history), a(windows),
        a(scores), a(residuals), a(seen), a(last_time), a(last_value);
    EXPECT_THROW(WindowedResidualDetector::deserialize(a.bytes()), std::invalid_argument);

    // Exogenous models: scheme, switches, fit, columns, coefficients, lags, season, error model, errors, rows.
    auto exogenous = [](std::int32_t scheme, std::int64_t season, std::vector<double> tail, std::string errors) {
        Archive e;
        e.header("arimax");
        bool off = false, fitted = true;
        std::int64_t k = 1;
        std::vector<double> beta{0.5, 2.0}, ar{0.1, 0.2}, last_x{1.0}, last_raw_x{1.0};
        double seasonal = 0.3, last_y = 4.0;
        e(scheme), e(off), e(off), e(off), e(fitted), e(k), e(beta), e(ar), e(seasonal), e(season), e(errors), e(tail),
            e(last_x), e(last_raw_x), e(last_y);
        return e.bytes();
    };
    // The scheme numbers as they are stored.
    constexpr std::int32_t arimax = 0, rsar = 2;
    // A season of 5 looks back five errors, and tail holds exactly five; two values or a negative
    // season are refused below.
    const auto ok = Arimax::deserialize(exogenous(rsar, 5, {1, 2, 3, 4, 5}, ""));
    EXPECT_TRUE(std::isfinite(ok.forecast_ahead(12, {1.0})));
    // The limit is inclusive: one step more is refused, while kMaxSteps itself still gives a
    // finite forecast at the end of this test.
    EXPECT_THROW(ok.forecast_ahead(Arimax::kMaxSteps + 1, {1.0}), std::invalid_argument);
    EXPECT_THROW(Arimax::deserialize(exogenous(rsar, 5, {1, 2}, "")), std::invalid_argument);  // season past the errors
    EXPECT_THROW(Arimax::deserialize(exogenous(rsar, -3, {1, 2}, "")), std::invalid_argument);
    EXPECT_THROW(Arimax::deserialize(exogenous(arimax, 0, {}, BatsForm{}.bytes())), std::invalid_argument);
    EXPECT_THROW(Arimax::deserialize(exogenous(arimax, 0, {}, auto_form({"", "", ""}))), std::invalid_argument);
    // Of the three models tried as error model, only ARIMA is accepted; BATS and an auto
    // forecaster read well elsewhere but are refused in this place.
    const auto with_errors = Arimax::deserialize(exogenous(arimax, 0, {}, ArimaForm{}.bytes()));
    EXPECT_TRUE(std::isfinite(with_errors.forecast_ahead(Arimax::kMaxSteps, {1.0})));
}

TEST(ForecastHorizons, FarHorizonsAreNotNarrowedAndFollowTheClosedForm) {
    const auto y = noisy_sine(400, 12, 0.1, 3);
    std::vector<double> trend(y);
    // The slope makes forecasts at different horizons differ, which the inequality on far below
    // needs.
    for (std::size_t i = 0; i < trend.size(); ++i) trend[i] += 0.05 * double(i);
    // Factories rather than models, so that each kind is built and fitted afresh inside the loop.
    for (auto make : std::vector<std::function<std::unique_ptr<Model>()>>{
             [] { return std::make_unique<HoltWinters>(HoltWintersConfig{false, 12, 48}); },
             [] { return std::make_unique<Arima>(ArimaConfig{0, 2, 0, 2, 1, 60}); },
             [] { return std::make_unique<Bats>(BatsConfig{60, false, {12}, false}); }}) {
        auto m = make();
        m->update(ticks(trend.size()), trend);
        // Cut down to 32 bits, this is exactly 5, so any narrowing on the way would make the two
        // forecasts equal.
        const std::int64_t far = (std::int64_t(1) << 32) + 5;
        EXPECT_NE(m->forecast(far), m->forecast(5)) << m->kind();
        EXPECT_TRUE(std::isfinite(m->forecast(far))) << m->kind();
        EXPECT_GT(m->forecast_sd(far), m->forecast_sd(5)) << m->kind();
        EXPECT_TRUE(std::isfinite(m->forecast(std::numeric_limits<std::int64_t>::max()))) << m->kind();
        // A timestamp that far ahead is reached in that many steps.
        EXPECT_EQ(m->steps_to(399 + far), far) << m->kind();
        // Counted exactly, the distance from 399 is the maximum less 399. The slack of 1024 is the
        // spacing of doubles just below 2^63.
        EXPECT_GE(m->steps_to(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max() - 1024);
        EXPECT_EQ(m->forecast_at(399 + far), m->forecast(far)) << m->kind();
    }
}

TEST(ForecastHorizons, ArimaClosedFormAgreesWithTheRecursion) {
    const auto y = noisy_sine(600, 9, 0.3, 5);
    // Equal lower and upper bounds pin the orders, so each configuration fits a known shape;
    // together they cover differencing of 0, 1 and 2, and a model without AR terms.
    for (const ArimaConfig& c : {ArimaConfig{2, 2, 2, 2, 0, 200, true}, ArimaConfig{1, 1, 1, 1, 1, 200, true},
                                 ArimaConfig{2, 2, 1, 1, 2, 200, true}, ArimaConfig{0, 0, 3, 3, 0, 200, true}}) {
        Arima m(c);
        m.update(ticks(y.size()), y);
        ASSERT_TRUE(m.is_initialized());
        for (std::int64_t h : {4097, 10000, 123457}) {
            // The path holds all h forecasts, so its last element is the h-step value which
            // forecast(h) has to match without listing the others.
            const auto path = m.forecast_path(h);
            EXPECT_NEAR(m.forecast(h), path.back(), 1e-8 * (1.0 + std::abs(path.back()))) << c.d << " " << h;
            // The h-step variance: sigma^2 times the sum of the squared psi weights, summed one by one
            // (in long doubles: the unit roots of the differencing make the plain sum drift).
            std::vector<long double> poly{1.0};
            // Starts with the AR polynomial 1 - phi_1 B - ..., then multiplies it by (1 - B) once
            // per order of differencing. With phi = 0.5 and d = 1, {1, -0.5} becomes {1, -1.5,
            // 0.5}.
            for (double v : m.ar()) poly.push_back(-v);
            for (std::int64_t k = 0; k < m.d(); ++k) {
                std::vector<long double> next(poly.size() + 1, 0.0);
                for (std::size_t i = 0; i < poly.size(); ++i) next[i] += poly[i], next[i + 1] -= poly[i];
                poly = next;
            }
            std::vector<long double> psi(std::size_t(h), 0.0);
            long double total = 0;
            for (std::int64_t j = 0; j < h; ++j) {
                // Each weight is the MA coefficient of its lag, or 0 beyond the last, minus the
                // polynomial's lagged terms applied to earlier weights. With the example above and
                // theta = 0.2: psi_0 = 1 and psi_1 = 0.2 + 1.5 = 1.7.
                long double v = j == 0 ? 1.0 : (std::size_t(j) <= m.ma().size() ? m.ma()[std::size_t(j - 1)] : 0.0);
                for (std::size_t i = 1; i < poly.size() && i <= std::size_t(j); ++i) v -= poly[i] * psi[std::size_t(j) - i];
                psi[std::size_t(j)] = v;
                total += v * v;
            }
            // psi_0 is 1, so the one-step deviation is sigma itself and can scale the sum without
            // reading sigma from the model.
            const double sd1 = m.forecast_sd(1), expected = sd1 * double(std::sqrt(total));
            EXPECT_NEAR(m.forecast_sd(h), expected, 1e-8 * expected) << c.d << " " << h;
        }
        // Memory stays that of the model at any horizon: 2^40 steps answer at once.
        EXPECT_TRUE(std::isfinite(m.forecast(kHuge)));
        EXPECT_TRUE(std::isfinite(m.forecast_sd(kHuge)));
    }
}

TEST(ForecastHorizons, ArimaRootsNearTheUnitCircleTakeMatrixPowers) {
    // An AR(2) whose roots lie at radius 0.99999: its forecasts oscillate for millions of steps.
    const double rho = 0.99999, angle = M_PI / 6;
    for (std::int64_t d : {0, 1}) {
        ArimaForm f;
        // Both variants are kept consistent: with d = 1 there is one raw value and no mean, with d
        // = 0 no raw value and a mean of 2.
        f.d = d, f.d_ = d, f.raw = d ? std::deque<double>{3.0} : std::deque<double>{}, f.mu = d ? 0.0 : 2.0;
        // These coefficients give the complex pair of roots rho * e^(±i * angle). Two phi need two
        // values in w, and without theta there are no eps.
        f.phi = {2 * rho * std::cos(angle), -rho * rho}, f.theta = {}, f.w = {0.5, -0.25}, f.eps = {};
        const auto m = Model::deserialize(f.bytes());
        const auto& arima = dynamic_cast<const Arima&>(*m);
        // By this step the oscillation has shrunk by 0.99999^3000000, about e^-30, yet the path is
        // still short enough to compute directly for comparison.
        const std::int64_t h = 3'000'000;
        const double direct = arima.forecast_path(h).back();
        EXPECT_NEAR(m->forecast(h), direct, 1e-7 * (1 + std::abs(direct))) << d;
        EXPECT_TRUE(std::isfinite(m->forecast(kHuge))) << d;
        if (d == 0) {
            // Without MA terms or differencing each weight needs only the two before it, so two
            // scalars replace the vector of weights.
            long double total = 0, a = 0, b = 0;  // psi_(j-1), psi_(j-2)
            for (std::int64_t j = 0; j < h; ++j) {
                const long double v = j == 0 ? 1.0L : (long double)f.phi[0] * a + (long double)f.phi[1] * b;
                b = a, a = v, total += v * v;
            }
            const double sd1 = m->forecast_sd(1), expected = sd1 * double(std::sqrt(total));
            EXPECT_NEAR(m->forecast_sd(h), expected, 1e-8 * expected);
            EXPECT_TRUE(std::isfinite(m->forecast_sd(kHuge)));
        } else {
            EXPECT_TRUE(std::isfinite(m->forecast_sd(kHuge)));  // settled within the iterated steps
            // Closer still to the unit circle, with differencing: refused rather than answered wrongly.
            const double closer = 1.0 - 1e-8;
            // At this radius an oscillation needs about 1e8 steps to shrink by a factor of e,
            // against 1e5 at the radius used above.
            f.phi = {2 * closer * std::cos(angle), -closer * closer};
            EXPECT_THROW(Model::deserialize(f.bytes())->forecast_sd(kHuge), std::invalid_argument);
        }
    }
}

TEST(ForecastRefits, HoltWintersKeepsFollowingAStationarySeasonalSeries) {
    // A fit of alpha near 0 with a small trend used to carry that trend until the count doubled.
    const auto y = noisy_sine(40000, 24, 0.1, 7);
    HoltWinters m(HoltWintersConfig{false, 24, 48});
    m.update(ticks(y.size()), y);
    for (std::int64_t h : {1, 12, 24}) {
        // The noise-free series at the forecast time; the last timestamp is y.size() - 1. The
        // tolerance of 0.3 is three times the noise.
        const double truth = 10.0 + std::sin(2 * M_PI * double(std::int64_t(y.size()) - 1 + h) / 24);
        EXPECT_NEAR(m.forecast(h), truth, 0.3) << h;
    }
    EXPECT_LT(m.forecast_sd(1), 0.2);
    const Model& model = m;
    // If refits waited for the count to double, the last one could lie up to 20000 points back in
    // a series of 40000.
    EXPECT_EQ(model.longest_refit_gap(), model.refit_window());
    // At most one refit window of points since the last refit.
    EXPECT_GE(m.last_fit_count(), std::int64_t(y.size()) - model.refit_window());
}
