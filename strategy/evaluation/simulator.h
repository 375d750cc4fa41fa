#pragma once
// One simulated session of the planning functions, written once for every number type.
//
// The loop below is the host's own Python loop, step for step and in the same order; the number type N
// gives + - * /, the comparisons and round(x, 2) their meaning. Three types run it: whole cents on
// 64-bit ints (cents.h), doubles that keep the interpreter's int-or-float rule (native.h), and the
// interpreter's own objects (the adapter).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zarn::evaluation {

// 2 * 3**loses for every loss count whose factor is a 64-bit int.
inline constexpr int kFactorCount = 40;
inline constexpr std::array<std::int64_t, kFactorCount> kStakeFactor = [] {
    std::array<std::int64_t, kFactorCount> factors{};
    std::int64_t f = 2;
    for (int loses = 0; loses < kFactorCount; ++loses) {
        factors[static_cast<std::size_t>(loses)] = f;
        if (loses + 1 < kFactorCount) f *= 3;
    }
    return factors;
}();
static_assert(kStakeFactor[kFactorCount - 1] == 8105110306037952534);  // 2 * 3**39

template <class N>
struct Arguments {
    N base_unit, initial_balance, goal, max_loss;
};

// Where a session stands at the top of a spin: enough to carry on with another number type.
template <class N>
struct State {
    N balance;
    std::int64_t loses;
};

enum class Verdict { yes, no, handover };

template <class N>
struct Outcome {
    Verdict verdict;
    State<N> state;  // for a handover: the state before the spin that N could not do
};

// What a number type supplies. `N(k)` is the int k; `N::stake_factor(loses)` is 2 * 3**loses;
// `carries(arguments, state)` says whether N can do the next spin exactly (otherwise the session is
// handed over); a `branchless` type works out both outcomes of a draw and `select`s one, since a draw
// cannot be predicted.
template <class N>
concept Number = requires(const N& a, const N& b, std::int64_t k, const Arguments<N>& args, const State<N>& s) {
    { N(k) } -> std::same_as<N>;
    { a + b } -> std::convertible_to<N>;
    { a - b } -> std::convertible_to<N>;
    { a* b } -> std::convertible_to<N>;
    { a / b } -> std::convertible_to<N>;
    { a >= b } -> std::convertible_to<bool>;
    { a < b } -> std::convertible_to<bool>;
    { a == b } -> std::convertible_to<bool>;
    { round2(a) } -> std::convertible_to<N>;
    { N::stake_factor(k) } -> std::convertible_to<N>;
    { carries(args, s) } -> std::convertible_to<bool>;
    { N::branchless } -> std::convertible_to<bool>;
};

// The session's three tests on the balance, as the host's Python makes them. A type whose own
// comparisons are not the interpreter's (WholeCents) overloads them with tables worked out from these.

// Paying the next stake keeps the loss limit.
template <class N>
bool affords(const Arguments<N>& a, const State<N>& s) {
    // Python works out the left operand first; C++ leaves the order of + open, so it is named.
    const N limit = a.initial_balance - a.max_loss;
    return s.balance >= limit + a.base_unit * N::stake_factor(s.loses);
}

template <class N>
bool short_of_goal(const Arguments<N>& a, const N& balance) {
    return balance < a.initial_balance + a.goal;
}

template <class N>
bool reached(const Arguments<N>& a, const N& balance) {
    return balance >= a.initial_balance + a.goal;
}

// The loop's condition, tested in this order.
template <class N>
bool goes_on(const Arguments<N>& a, const State<N>& s) {
    return affords(a, s) && short_of_goal(a, s.balance);
}

// A spin's stake, and the balance once it is paid: worked out before the wheel is spun.
template <class N>
struct Paid {
    N bet_amount, balance;
};

template <Number N>
Paid<N> pay(const Arguments<N>& a, const State<N>& st) {
    const N bet_amount = a.base_unit * N::stake_factor(st.loses);
    N balance = round2(st.balance - bet_amount);
    return {bet_amount, std::move(balance)};
}

// Where the spin leaves the session, once the wheel said whether it won.
template <Number N>
State<N> settle(const Paid<N>& p, const State<N>& st, bool won) {
    const auto on_win = [&] { return State<N>{round2(p.balance + N(3) * p.bet_amount / N(2)), 0}; };
    const auto on_loss = [&] { return State<N>{p.balance, st.loses + 1}; };
    if constexpr (N::branchless) {
        return select(won, on_win(), on_loss());
    } else {
        return won ? on_win() : on_loss();
    }
}

// The numbers a simulated spin wins on: the first and the third dozen.
constexpr bool winning_number(long long v) { return (v >= 1 && v <= 12) || (v >= 25 && v <= 36); }

// Sessions behind one estimate of the win percentage, and the host's rule for a candidate base unit
// worth estimating: at most the goal, the balance and the max loss, each tested only when the one
// before holds. at_most(a, b) is the caller's a <= b.
inline constexpr int kRepetition = 10000;
template <class T, class AtMost>
bool admissible(const T& base_unit, const T& initial_balance, const T& goal, const T& max_loss, AtMost&& at_most) {
    return at_most(base_unit, goal) && at_most(base_unit, initial_balance) && at_most(base_unit, max_loss);
}

// Plays the session on from `st`; spin() draws one result and answers whether it won. A zero base
// unit would spin forever without moving the balance, so it answers "no" as soon as the first spin
// would start.
template <Number N, class Spin>
Outcome<N> resume(const Arguments<N>& arguments, State<N> st, Spin&& spin) {
    // A copy of its own: no call made in the loop can change it, so what depends on it alone is
    // worked out once.
    const Arguments<N> a = arguments;
    if (!carries(a, st)) return {Verdict::handover, std::move(st)};
    if (goes_on(a, st)) {
        if (a.base_unit == N(0)) return {Verdict::no, std::move(st)};
        do {
            const Paid<N> paid = pay(a, st);
            const bool won = spin();
            st = settle(paid, st, won);
            if (!carries(a, st)) return {Verdict::handover, std::move(st)};
        } while (goes_on(a, st));
    }
    return {reached(a, st.balance) ? Verdict::yes : Verdict::no, std::move(st)};
}

// The whole session: the balance starts as round(initial_balance, 2), with no loss yet.
template <Number N, class Spin>
Outcome<N> play(const Arguments<N>& a, Spin&& spin) {
    return resume(a, State<N>{round2(a.initial_balance), 0}, std::forward<Spin>(spin));
}

}  // namespace zarn::evaluation
