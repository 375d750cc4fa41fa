#include "strategy/placement/placement.h"

#include <string>

#include "strategy/core/failure.h"
#include "strategy/wheel/tables.h"

namespace zarn::placement {

namespace {

constexpr double kPauseAfterClick = 0.05;
constexpr std::int64_t kWheelSectorPositions = 9;

// One bet position as chip layering clicks it. A table step is one target: its numbers are clicked
// one after the other, each as often as the chip is needed, and it counts as many positions.
struct Target {
    enum class Kind { Wheel, Numbers, Six, Black } kind;
    Number id = 0;                     // the centre or the six-line index
    const Numbers* numbers = nullptr;  // Numbers only
    std::int64_t positions = 1;        // what one click of the target stakes, in chip values
};

Money zero_total() { return Money::real(0.0); }

void click_times(Context& ctx, const Target& t, std::int64_t cnt) {
    auto repeat = [&](auto&& click) {
        for (std::int64_t k = 0; k < cnt; ++k) {
            click();
            ctx.clock.sleep(kPauseAfterClick);
        }
    };
    switch (t.kind) {
        case Target::Kind::Wheel: repeat([&] { ctx.table.click_on_the_wheel(t.id); }); break;
        case Target::Kind::Six: repeat([&] { ctx.table.click_on_six(t.id); }); break;
        case Target::Kind::Black: repeat([&] { ctx.table.click_on_black(); }); break;
        case Target::Kind::Numbers:
            for (Number n : *t.numbers) repeat([&] { ctx.table.click_on_number(n); });
            break;
    }
}

// bu * cnt * positions, as the interpreter multiplies; a chip that is not a number cannot be counted.
Money staked(const Chip& chip, std::int64_t cnt, std::int64_t positions) {
    if (!chip.value)
        throw CoreError(ErrorKind::TypeError,
                        "unsupported operand type(s) for *: chip value that is not a number and 'int'");
    return *chip.value * Money::integer(cnt) * Money::integer(positions);
}

// The host's decomposition of the amount; with a fallback, an ordinary failure becomes one chip of it.
ChipCounts decompose(Context& ctx, Money amount, bool with_fallback) {
    if (!with_fallback) return ctx.table.find_best_combination(amount);
    return guarded([&] { return ctx.table.find_best_combination(amount); },
                   [&](Failure&) { return ChipCounts{ChipCount{Chip{amount, nullptr}, 1}}; });
}

// Chip layering: each chip value is selected once, then every target gets all its clicks of that chip
// before the next target. Returns the running total rounded to cents (0.0 when not counting).
Money layer(Context& ctx, const ChipCounts& chips, Money balance, Money initial_balance,
            const std::vector<Target>& targets, bool counting) {
    Money total = zero_total();
    for (const ChipCount& cc : chips) {
        ctx.table.click_at_base_unit(cc.chip, balance, initial_balance);
        for (const Target& t : targets) {
            click_times(ctx, t, cc.count);
            if (counting) total = total + staked(cc.chip, cc.count, t.positions);
        }
    }
    return round(total, 2);
}

}  // namespace

void keepalive_dummy_black(Context& ctx, Money min_chip) {
    within("keepalive_dummy_black", [&] {
        const ChipCounts chips = decompose(ctx, min_chip, true);
        layer(ctx, chips, Money::integer(0), Money::integer(0), {Target{Target::Kind::Black}}, false);
        // A failed undo is only reported: the session goes on waiting.
        const bool undone = guarded(
            [&] {
                ctx.table.click_at_undo();
                return true;
            },
            [&](Failure& e) {
                ctx.log.line("[ZARN] WAIT: keep-alive dummy on black but UNDO failed: " + e.text());
                return false;
            });
        if (undone) ctx.log.line("[ZARN] WAIT: keep-alive dummy on black (UNDO called)");
    });
}

namespace {
// The amount laid on the six-line, or nothing when it rounds to no cents and nothing is clicked.
std::optional<Money> lay_six_line(Context& ctx, Money total_amount, Number ds_idx, Money balance,
                                  Money initial_balance) {
    return within("place_ds_optimized", [&]() -> std::optional<Money> {
        const Money t = round(total_amount, 2);
        if (t <= Money::integer(0)) return std::nullopt;
        const ChipCounts chips = decompose(ctx, t, true);
        layer(ctx, chips, balance, initial_balance, {Target{Target::Kind::Six, ds_idx}}, false);
        return t;
    });
}
}  // namespace

void place_ds_optimized(Context& ctx, Money total_amount, Number ds_idx, Money balance, Money initial_balance) {
    lay_six_line(ctx, total_amount, ds_idx, balance, initial_balance);
}

Money place_wait_dummy_and_cost(Context& ctx, DummyKind kind, Money min_chip, Money balance,
                                Money initial_balance) {
    return within("place_wait_dummy_and_cost", [&] {
        if (kind == DummyKind::Black) {
            // No fallback here: a failing decomposition reaches the session.
            const ChipCounts chips = decompose(ctx, min_chip, false);
            return layer(ctx, chips, balance, initial_balance, {Target{Target::Kind::Black}}, true);
        }
        // The cost counts the amount asked for on each six-line, whatever chips made it up, and only
        // where something was laid: a chip below a cent is no bet and must cost nothing.
        Money total = zero_total();
        for (Number ds : wheel::SIX_DS) {
            if (const auto laid = lay_six_line(ctx, min_chip, ds, balance, initial_balance)) total = total + *laid;
        }
        return round(total, 2);
    });
}

bool in_ds(Number n, Number ds_idx) {
    if (n < 1 || n > 36) return false;
    return (n - 1) / 6 * 2 + 1 == ds_idx;
}

Money settle_wait_dummy(const Context& ctx, Number r, DummyKind kind, Money stake) {
    if (r < 0) return zero_total();
    if (kind == DummyKind::Black) {
        if (r == 0) return ctx.french_table ? round(Money::real(0.5) * stake, 2) : zero_total();
        for (Number b : wheel::BLACK_NUMBERS)
            if (r == b) return round(Money::real(2.0) * stake, 2);
        return zero_total();
    }
    if (r == 0) return zero_total();
    for (Number ds : wheel::SIX_DS)
        if (in_ds(r, ds)) return round(stake, 2);
    return zero_total();
}

Money place_zarn_sectors_old_way(Context& ctx, Money per_number_stake, const Numbers& centers, Money balance,
                                 Money initial_balance) {
    return within("place_zarn_sectors_old_way", [&] {
        const Money t = round(per_number_stake, 2);
        if (t <= Money::integer(0) || centers.empty()) return zero_total();
        const ChipCounts chips = decompose(ctx, t, true);
        std::vector<Target> targets;
        targets.reserve(centers.size());
        for (Number c : centers) targets.push_back(Target{Target::Kind::Wheel, c, nullptr, kWheelSectorPositions});
        return layer(ctx, chips, balance, initial_balance, targets, true);
    });
}

std::pair<Plan, NumberSet> build_zarn_plan(const Numbers& centers, const wheel::Segments& segments) {
    Plan plan;
    NumberSet covered;
    for (std::size_t i = 0; i < centers.size(); ++i) {
        const Number c = centers[i];
        const Numbers* seg = segments.find(c);
        if (!seg) continue;
        bool disjoint = true;
        for (Number n : *seg) disjoint = disjoint && !covered.contains(n);
        // Only the first centre is a wheel step without the test; a skipped first centre makes the
        // next one meet an empty covered set.
        if (i == 0 || disjoint) {
            plan.push_back(PlanStep{PlanStep::Method::Wheel, c, *seg});
            for (Number n : *seg) covered.insert(n);
            continue;
        }
        Numbers fresh;
        for (Number n : *seg)
            if (!covered.contains(n)) fresh.push_back(n);
        for (Number n : fresh) covered.insert(n);
        plan.push_back(PlanStep{PlanStep::Method::Table, std::nullopt, std::move(fresh)});
    }
    return {std::move(plan), covered};
}

Money place_zarn_plan_old_way(Context& ctx, Money per_number_stake, const Plan& plan, Money balance,
                              Money initial_balance) {
    return within("place_zarn_plan_old_way", [&] {
        const Money t = round(per_number_stake, 2);
        if (t <= Money::integer(0) || plan.empty()) return zero_total();
        const ChipCounts chips = decompose(ctx, t, true);
        // A wheel step without a centre and a table step without numbers are passed over.
        std::vector<Target> targets;
        for (const PlanStep& step : plan) {
            if (step.method == PlanStep::Method::Wheel) {
                if (step.center)
                    targets.push_back(Target{Target::Kind::Wheel, *step.center, nullptr, kWheelSectorPositions});
            } else if (!step.numbers.empty()) {
                targets.push_back(Target{Target::Kind::Numbers, 0, &step.numbers,
                                         static_cast<std::int64_t>(step.numbers.size())});
            }
        }
        return layer(ctx, chips, balance, initial_balance, targets, true);
    });
}

bool table_limit_ok(Context& ctx, std::string_view kind, Money stake_per_number) {
    return within("table_limit_ok", [&] {
        const Money stake = round(Money::real(stake_per_number.to_double()), 2);
        const Table::Maxima maxima = ctx.table.max_bets();
        for (const wheel::BetKind& k : wheel::MAX_INDEX)
            if (k.name == kind) return stake <= maxima(k.index);
        throw CoreError(ErrorKind::KeyError, std::string(kind));
    });
}

}  // namespace zarn::placement
