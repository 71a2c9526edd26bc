// Walks of forecasting models through history rows, forecasting after the rows.
//
// The engine forecaster feeds rows that follow its training data to copies of its
// models and forecasts the steps after them. A walk does that for a whole block of
// rows in one call, in either of two ways:
//
//   - one forecast after all rows (forecasting from history): each row is fed when its
//     time is later than the previous accepted row's (at the start, the models' own last
//     update), and the models forecast the steps after the last row;
//   - a forecast after every row (sliding-window evaluation): each row is a step of its
//     own, judged against the models' own last update, and followed by a forecast.
//
// A row whose update fails for one model, or that is not newer than the last accepted
// time, is reported as an event; the walk goes on. Forecast step i after a row is asked
// for the time L + (i + 1) * interval, L the models' last update, accumulated by
// repeated addition.
#pragma once

#include <cstdint>
#include <vector>

#include "divevi/forecast/exogenous.hpp"
#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

struct WalkEvent {
    enum Kind : std::int32_t {
        UpdateFailed = 0,  // one model refused the row's value
        NotNewer = 1,      // the row's time was not later than the last accepted time
    };
    Kind kind = UpdateFailed;
    std::int64_t row = 0;
    std::int64_t target = 0;  // model index (UpdateFailed)
    double time = 0;          // the row's time
    double value = 0;         // the value given (UpdateFailed) or the previous time (NotNewer)
    bool previous_is_tick = false;  // NotNewer: the previous time was the models' own last update
};

struct WalkResult {
    std::vector<double> forecasts;  // forecast rows, one value per model, row-major
    std::int64_t rows = 0;
    std::vector<WalkEvent> events;
};

struct WalkOptions {
    double interval = 1;           // spacing of the forecast steps
    std::int64_t horizon = 1;      // steps per forecast (none when below 1)
    bool forecast_each_row = false;
};

// Time of the models' latest update: that of the last initialised model in order, -1 when none is.
std::int64_t last_updated(const std::vector<Model*>& models);

// Feeds `rows` rows of `values` (row-major, one value per model) to `models`; `times` holds
// one time per row, or is null for rows numbered on from the models' last update.
// Errors of a forecast propagate; the updates made before stay in the models.
WalkResult walk(const std::vector<Model*>& models, const double* values, const double* times, std::int64_t rows,
                const WalkOptions& options);

// Forecasts of exogenous models for `positions` window positions: position p asks every model
// for steps p + 1 ... p + horizon ahead with `rows[p]` as the exogenous row of every step
// (`rows` empty: `fallback` for every position). Errors propagate.
std::vector<double> exogenous_windows(const std::vector<const Arimax*>& models,
                                      const std::vector<std::vector<double>>& rows,
                                      const std::vector<double>& fallback, std::int64_t positions,
                                      std::int64_t horizon);

}  // namespace divevi::forecast
