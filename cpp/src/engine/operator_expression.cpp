// Native expressions over one value.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#include <stdexcept>

#include "divevi/engine/stream.hpp"

namespace divevi::engine::streaming {

namespace {

using Op = Expression::Op;

// Bool counts as a number here, which is what lets evaluate() compare true with 1 by value and
// lets numeric() accept a Bool constant.
bool is_number(const Value& v) {
    const auto k = v.kind();
    return k == Value::Kind::Int || k == Value::Kind::Double || k == Value::Kind::Bool;
}

// Widens Int and Bool to double. Any other kind, Null and Text included, throws
// std::invalid_argument, so arithmetic and ordering in evaluate() stop with an error on such
// operands instead of treating them as zero.
double as_number(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int: return static_cast<double>(v.as_int());
        case Value::Kind::Double: return v.as_double();
        case Value::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
        default: throw std::invalid_argument("an expression needs a number, not " + v.to_string());
    }
}

// Decides truth for values of any kind without throwing. Null, zero, empty text and an empty list
// are false. NaN is true, because it differs from 0.0.
bool truthy(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return false;
        case Value::Kind::Bool: return v.as_bool();
        case Value::Kind::Int: return v.as_int() != 0;
        case Value::Kind::Double: return v.as_double() != 0.0;
        case Value::Kind::Text: return !v.as_text().empty();
        case Value::Kind::List: return !v.as_list().empty();
        // Vector, Map and Pair land here, so an empty vector or map is true, unlike an empty list.
        default: return true;
    }
}

const char* symbol(Op op) {
    switch (op) {
        case Op::Add: return " + ";
        case Op::Sub: return " - ";
        case Op::Mul: return " * ";
        case Op::Div: return " / ";
        case Op::Lt: return " < ";
        case Op::Le: return " <= ";
        case Op::Gt: return " > ";
        case Op::Ge: return " >= ";
        case Op::Eq: return " == ";
        case Op::Ne: return " != ";
        case Op::And: return " & ";
        case Op::Or: return " | ";
        default: return " ? ";
    }
}

}  // namespace

// No op is set on this node, so it depends on a default-constructed Expression having Op::Id.
// Changing that default would change what id() means.
std::shared_ptr<const Expression> Expression::id() { return std::make_shared<const Expression>(); }

// The key stays in datum_ and is read by evaluate() according to the container it meets: an
// integer position for lists, vectors and pairs, or a key to look up for maps.
std::shared_ptr<const Expression> Expression::element(Value key) {
    auto e = std::make_shared<Expression>();
    e->op_ = Op::Element;
    e->datum_ = std::move(key);
    return e;
}

std::shared_ptr<const Expression> Expression::constant(Value v) {
    auto e = std::make_shared<Expression>();
    e->op_ = Op::Constant;
    e->datum_ = std::move(v);
    return e;
}

// Neither the op nor the operands are checked. Both must be non-null, since the evaluators
// dereference them directly, and op must be one that takes two operands. Operands are shared and
// const, so one subtree can serve several expressions.
std::shared_ptr<const Expression> Expression::binary(Op op, std::shared_ptr<const Expression> a,
                                                     std::shared_ptr<const Expression> b) {
    auto e = std::make_shared<Expression>();
    e->op_ = op;
    e->a_ = std::move(a);
    e->b_ = std::move(b);
    return e;
}

// Only a_ is filled, so op has to be Not, Neg or Abs; the remaining operators that use a_ read b_
// as well.
std::shared_ptr<const Expression> Expression::unary(Op op, std::shared_ptr<const Expression> a) {
    auto e = std::make_shared<Expression>();
    e->op_ = op;
    e->a_ = std::move(a);
    return e;
}

// Walks the tree recursively on a Value of any kind, raising an exception where an operand does
// not fit. It keeps integer results as Int where it can, whereas number() and numbers() work
// wholly in double.
Value Expression::evaluate(const Value& v) const {
    switch (op_) {
        case Op::Id: return v;
        case Op::Constant: return datum_;
        case Op::Element: {
            if (v.kind() == Value::Kind::List) {
                const auto& items = v.as_list();
                const std::int64_t i = datum_.as_int();
                const std::int64_t n = static_cast<std::int64_t>(items.size());
                // Negative positions count from the end. With n = 3, -1 becomes 2, while -4
                // becomes -1 and fails the range check below, as does 3.
                const std::int64_t at = i < 0 ? i + n : i;
                if (at < 0 || at >= n) throw std::out_of_range("list index out of range");
                return items[static_cast<std::size_t>(at)];
            }
            if (v.kind() == Value::Kind::Vector) {
                const auto& items = v.as_vector();
                const std::int64_t n = static_cast<std::int64_t>(items.size());
                const std::int64_t i = datum_.as_int(), at = i < 0 ? i + n : i;
                if (at < 0 || at >= n) throw std::out_of_range("list index out of range");
                return items[static_cast<std::size_t>(at)];
            }
            if (v.kind() == Value::Kind::Map) {
                // Entries are scanned in order and the first equal key wins, so the cost grows
                // with the size of the map. A missing key throws rather than giving Null.
                for (const auto& [k, x] : v.as_map())
                    if (k == datum_) return x;
                throw std::out_of_range("no element " + datum_.to_string() + " in " + v.to_string());
            }
            if (v.kind() == Value::Kind::Pair) {
                // Positions in a pair do not wrap: -1 throws here, though it would select the last
                // item of a list.
                const std::int64_t i = datum_.as_int();
                if (i == 0) return v.as_pair().left;
                if (i == 1) return v.as_pair().right;
                throw std::out_of_range("a pair has the elements 0 and 1");
            }
            throw std::invalid_argument("element " + datum_.to_string() + " of a value that has none: " + v.to_string());
        }
        case Op::Not: return Value(!truthy(a_->evaluate(v)));
        // An Int stays an Int. A Bool goes through as_number(), so negating true gives the double
        // -1.0.
        case Op::Neg: {
            const Value x = a_->evaluate(v);
            if (x.kind() == Value::Kind::Int) return Value(-x.as_int());
            return Value(-as_number(x));
        }
        case Op::Abs: {
            const Value x = a_->evaluate(v);
            if (x.kind() == Value::Kind::Int) return Value(x.as_int() < 0 ? -x.as_int() : x.as_int());
            return Value(std::abs(as_number(x)));
        }
        // The result is a Bool, not one of the operands. When the left side is false the right
        // side is not evaluated, so an error it would have raised does not occur. Or does the same
        // when its left side is true.
        case Op::And: return Value(truthy(a_->evaluate(v)) && truthy(b_->evaluate(v)));
        case Op::Or: return Value(truthy(a_->evaluate(v)) || truthy(b_->evaluate(v)));
        default: break;
    }
    // The remaining operators need both sides, so both are evaluated before the operator is looked
    // at.
    const Value x = a_->evaluate(v), y = b_->evaluate(v);
    if (op_ == Op::Eq || op_ == Op::Ne) {
        // Numbers of different kinds are compared by value, so Int 1, Double 1.0 and true are all
        // equal. As soon as one side is not a number, Value's own equality decides, which means Eq
        // and Ne accept texts and lists that the ordering operators reject.
        const bool same = (is_number(x) && is_number(y)) ? as_number(x) == as_number(y) : x == y;
        return Value(op_ == Op::Eq ? same : !same);
    }
    // Integer arithmetic needs both sides to be exactly Int. Bool does not qualify, so true + true
    // gives the double 2.0.
    const bool ints = x.kind() == Value::Kind::Int && y.kind() == Value::Kind::Int;
    switch (op_) {
        case Op::Add: return ints ? Value(x.as_int() + y.as_int()) : Value(as_number(x) + as_number(y));
        case Op::Sub: return ints ? Value(x.as_int() - y.as_int()) : Value(as_number(x) - as_number(y));
        case Op::Mul: return ints ? Value(x.as_int() * y.as_int()) : Value(as_number(x) * as_number(y));
        // Division is done in double even for two Ints, so 7 / 2 gives 3.5.
        case Op::Div: return Value(as_number(x) / as_number(y));
        case Op::Lt: return Value(as_number(x) < as_number(y));
        case Op::Le: return Value(as_number(x) <= as_number(y));
        case Op::Gt: return Value(as_number(x) > as_number(y));
        case Op::Ge: return Value(as_number(x) >= as_number(y));
        default: throw std::logic_error("unknown expression");
    }
}

// Applies truthy() to whatever evaluate() returns, so an arithmetic expression works as a
// condition too: id() - 3 is false for 3 and true for 4.
bool Expression::test(const Value& v) const {
    const Value out = evaluate(v);
    return truthy(out);
}

// Tells whether number() and numbers() can compute this tree. It must accept nothing they reject:
// a comparison, an Element or a text constant anywhere below makes the whole tree non-numeric, and
// calling them on it would throw.
bool Expression::numeric() const {
    switch (op_) {
        case Op::Id: return true;
        case Op::Constant: return is_number(datum_);
        case Op::Neg:
        case Op::Abs: return a_->numeric();
        case Op::Add:
        case Op::Sub:
        case Op::Mul:
        case Op::Div: return a_->numeric() && b_->numeric();
        default: return false;
    }
}

// The matching check for truth() and truths(). The sides of a comparison must be numeric, because
// they are computed by number() or numbers(), which have no case for a nested comparison. And, Or
// and Not also take numeric operands, which then count as true when nonzero.
bool Expression::logical() const {
    switch (op_) {
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge:
        case Op::Eq:
        case Op::Ne: return a_->numeric() && b_->numeric();
        case Op::And:
        case Op::Or: return (a_->logical() || a_->numeric()) && (b_->logical() || b_->numeric());
        case Op::Not: return a_->logical() || a_->numeric();
        // A plain arithmetic tree is accepted because truth() and truths() fall back to testing
        // its number against zero.
        default: return numeric();
    }
}

// Evaluates on a bare double without building any Value. It expects a tree for which numeric() is
// true; an operator outside arithmetic throws std::logic_error.
double Expression::number(double x) const {
    switch (op_) {
        case Op::Id: return x;
        case Op::Constant: return as_number(datum_);
        case Op::Neg: return -a_->number(x);
        case Op::Abs: return std::abs(a_->number(x));
        case Op::Add: return a_->number(x) + b_->number(x);
        case Op::Sub: return a_->number(x) - b_->number(x);
        case Op::Mul: return a_->number(x) * b_->number(x);
        case Op::Div: return a_->number(x) / b_->number(x);
        default: throw std::logic_error("not an arithmetic expression");
    }
}

namespace {

// Compares every x[i] with y (a column, or one number when `scalar`), 1 where it holds.
template <class Cmp>
void compare(const double* x, const double* y, bool scalar, unsigned char* out, std::size_t n, Cmp cmp) {
    // In the scalar case only y[0] is read, and it is read even when n is 0, so y must point to a
    // valid number.
    if (scalar) {
        const double c = *y;
        for (std::size_t i = 0; i < n; ++i) out[i] = cmp(x[i], c) ? 1 : 0;
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = cmp(x[i], y[i]) ? 1 : 0;
    }
}

}  // namespace

// Column form of number(): computes n results, one tree node at a time over the whole column. `in`
// and `out` must be the same array or not overlap at all; with a partial overlap, writes would
// destroy inputs not yet read.
void Expression::numbers(const double* in, double* out, std::size_t n) const {
    switch (op_) {
        case Op::Id:
            if (in != out) std::copy(in, in + n, out);
            return;
        case Op::Constant: std::fill(out, out + n, as_number(datum_)); return;
        case Op::Neg:
            a_->numbers(in, out, n);
            for (std::size_t i = 0; i < n; ++i) out[i] = -out[i];
            return;
        case Op::Abs:
            a_->numbers(in, out, n);
            for (std::size_t i = 0; i < n; ++i) out[i] = std::abs(out[i]);
            return;
        default: break;
    }
    if (b_->op_ == Op::Constant) {  // the common case: no second column
        const double c = as_number(b_->datum_);
        // Reading `in` directly saves copying the column to `out` first. It also works in place,
        // since each element is read before it is overwritten.
        if (a_->op_ == Op::Id) {  // straight from the input, in one pass
            switch (op_) {
                case Op::Add: for (std::size_t i = 0; i < n; ++i) out[i] = in[i] + c; return;
                case Op::Sub: for (std::size_t i = 0; i < n; ++i) out[i] = in[i] - c; return;
                case Op::Mul: for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * c; return;
                case Op::Div: for (std::size_t i = 0; i < n; ++i) out[i] = in[i] / c; return;
                default: throw std::logic_error("not an arithmetic expression");
            }
        }
        // The left side is left in `out` and then updated there. For (id() + 1) * 2 and an input
        // of 3, this call writes 4 and the loop below makes it 8.
        a_->numbers(in, out, n);
        switch (op_) {
            case Op::Add: for (std::size_t i = 0; i < n; ++i) out[i] += c; return;
            case Op::Sub: for (std::size_t i = 0; i < n; ++i) out[i] -= c; return;
            case Op::Mul: for (std::size_t i = 0; i < n; ++i) out[i] *= c; return;
            case Op::Div: for (std::size_t i = 0; i < n; ++i) out[i] /= c; return;
            default: throw std::logic_error("not an arithmetic expression");
        }
    }
    // the right side first: `out` may be `in` itself
    const std::unique_ptr<double[]> right(new double[n]);
    // Take (id() + 1) * id() in place with an input of 3: right holds 3, out becomes 4, and the
    // product is 12. Computing the left side first would overwrite the input with 4, and the right
    // side would then read it, giving 16.
    b_->numbers(in, right.get(), n);
    a_->numbers(in, out, n);
    switch (op_) {
        case Op::Add: for (std::size_t i = 0; i < n; ++i) out[i] += right[i]; return;
        case Op::Sub: for (std::size_t i = 0; i < n; ++i) out[i] -= right[i]; return;
        case Op::Mul: for (std::size_t i = 0; i < n; ++i) out[i] *= right[i]; return;
        case Op::Div: for (std::size_t i = 0; i < n; ++i) out[i] /= right[i]; return;
        default: throw std::logic_error("not an arithmetic expression");
    }
}

// Column form of truth(). Every path writes exactly 0 or 1 per element, which the And and Or case
// relies on. `in` is never written, so operands can be evaluated one after another from the same
// column.
void Expression::truths(const double* in, unsigned char* out, std::size_t n) const {
    switch (op_) {
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge:
        case Op::Eq:
        case Op::Ne: {
            // each side read in place when it is the value itself or a constant
            std::unique_ptr<double[]> left_buffer, right_buffer;
            const double* x = in;
            // A constant on the left gets no shortcut: numbers() fills the whole buffer with it.
            // Only the right side has a scalar form in compare().
            if (a_->op_ != Op::Id) {
                left_buffer.reset(new double[n]);
                a_->numbers(in, left_buffer.get(), n);
                x = left_buffer.get();
            }
            const bool scalar = b_->op_ == Op::Constant;
            double c = 0.0;
            const double* y = in;
            if (scalar) {
                // c is declared outside this block because y points to it until the comparison
                // below has finished.
                c = as_number(b_->datum_);
                y = &c;
            } else if (b_->op_ != Op::Id) {
                right_buffer.reset(new double[n]);
                b_->numbers(in, right_buffer.get(), n);
                y = right_buffer.get();
            }
            // The operator is chosen once, outside the loop, so each compare() call runs with a
            // fixed comparison. Only Ne can reach the default here.
            switch (op_) {
                case Op::Lt: compare(x, y, scalar, out, n, [](double p, double q) { return p < q; }); break;
                case Op::Le: compare(x, y, scalar, out, n, [](double p, double q) { return p <= q; }); break;
                case Op::Gt: compare(x, y, scalar, out, n, [](double p, double q) { return p > q; }); break;
                case Op::Ge: compare(x, y, scalar, out, n, [](double p, double q) { return p >= q; }); break;
                case Op::Eq: compare(x, y, scalar, out, n, [](double p, double q) { return p == q; }); break;
                default: compare(x, y, scalar, out, n, [](double p, double q) { return p != q; }); break;
            }
            return;
        }
        case Op::And:
        case Op::Or: {
            // The left result goes straight into `out`, so only the right one needs its own
            // buffer. Both sides are computed for the whole column; there is no short-circuit as
            // in truth().
            const std::unique_ptr<unsigned char[]> right(new unsigned char[n]);
            a_->truths(in, out, n);
            b_->truths(in, right.get(), n);
            // The bitwise operators match the logical ones only because both inputs are 0 or 1.
            // With other nonzero bytes, 1 & 2 would give 0 although both are true.
            for (std::size_t i = 0; i < n; ++i) out[i] = op_ == Op::And ? (out[i] & right[i]) : (out[i] | right[i]);
            return;
        }
        case Op::Not:
            a_->truths(in, out, n);
            for (std::size_t i = 0; i < n; ++i) out[i] = out[i] ? 0 : 1;
            return;
        default: {
            // The numbers need a buffer of doubles because `out` holds single bytes. NaN differs
            // from 0.0 and gives 1, as in truthy().
            const std::unique_ptr<double[]> x(new double[n]);
            numbers(in, x.get(), n);
            for (std::size_t i = 0; i < n; ++i) out[i] = x[i] != 0.0 ? 1 : 0;
        }
    }
}

// Single-value form, expecting a tree for which logical() is true. Comparisons take their sides
// from number(), while And, Or and Not recurse here, so an arithmetic operand reaches the default
// and is tested against zero.
bool Expression::truth(double x) const {
    switch (op_) {
        case Op::Lt: return a_->number(x) < b_->number(x);
        case Op::Le: return a_->number(x) <= b_->number(x);
        case Op::Gt: return a_->number(x) > b_->number(x);
        case Op::Ge: return a_->number(x) >= b_->number(x);
        case Op::Eq: return a_->number(x) == b_->number(x);
        case Op::Ne: return a_->number(x) != b_->number(x);
        case Op::And: return a_->truth(x) && b_->truth(x);
        case Op::Or: return a_->truth(x) || b_->truth(x);
        case Op::Not: return !a_->truth(x);
        default: return this->number(x) != 0.0;
    }
}

// Rebuilds the expression as text from the leaves up. An Element is always written as applied to
// id(), since it has no operand of its own and indexes the input value.
std::string Expression::to_string() const {
    std::string out;
    auto wrap = [&out](const char* before, const std::string& inner, const char* after) {
        out.append(before);
        out.append(inner);
        out.append(after);
    };
    switch (op_) {
        case Op::Id: out.append("id()"); break;
        case Op::Constant: out.append(datum_.to_string()); break;
        case Op::Element: wrap("id()[", datum_.to_string(), "]"); break;
        case Op::Not: wrap("~(", a_->to_string(), ")"); break;
        case Op::Neg: wrap("-(", a_->to_string(), ")"); break;
        case Op::Abs: wrap("abs(", a_->to_string(), ")"); break;
        // Every binary node gets its own parentheses, so the grouping of the tree is visible
        // without precedence rules: the product of id() + id() and id() prints as ((id() + id()) *
        // id()).
        default:
            out.append("(");
            out.append(a_->to_string());
            out.append(symbol(op_));
            out.append(b_->to_string());
            out.append(")");
    }
    return out;
}

}  // namespace divevi::engine::streaming
