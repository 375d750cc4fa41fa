#include "strategy/placement/placement.h"

#include <algorithm>
#include <string>

#include "strategy/core/failure.h"
#include "strategy/wheel/tables.h"

namespace zarn::placement {

namespace {

constexpr double kPauseAfterClick = 0.05;
constexpr std::int64_t kWheelSectorPositions = 9;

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
        case Target::Kind::Table:
            for (Number n : *t.numbers) repeat([&] { ctx.table.click_on_number(n); });
            break;
    }
}

// total + bu * cnt * positions, as the interpreter adds it up: by the host for a chip the core cannot
// count with or whose numbers have their own arithmetic.
Money add_stake(Context& ctx, Money total, const Chip& chip, std::int64_t cnt, std::int64_t positions) {
    if (!chip.value || chip.own_arithmetic) return ctx.table.add_stake(total, chip, cnt, positions);
    return total + *chip.value * Money::integer(cnt) * Money::integer(positions);
}

// What becomes of a failing decomposition: one chip of the whole amount, or the failure.
enum class Decompose { WithFallback, Strict };

// Chip layering: the host's decomposition of the amount (with a fallback, a failing call becomes one
// chip of it; what the call answered is read outside that guard, so a malformed answer fails as any
// host error does), then each chip value is selected once and every target gets all its clicks of that
// chip before the next target. Used through lay_counted and lay_chips.
Laid layer(const Layering& at, Money amount, Decompose decompose, std::span<const Target> targets, bool counting) {
    Context& ctx = at.ctx;
    bool answered = true;
    if (decompose == Decompose::WithFallback) {
        answered = guarded(
            [&] {
                ctx.table.find_best_combination(amount);
                return true;
            },
            [](Failure&) { return false; });
    } else {
        ctx.table.find_best_combination(amount);
    }

    Money total = zero_total();
    Money per_click = zero_total();
    bool countable = true;
    auto lay = [&](const ChipCount& cc) {
        // A count below one lays no chip, so it stakes nothing either.
        const std::int64_t cnt = std::max<std::int64_t>(cc.count, 0);
        ctx.table.click_at_base_unit(cc.chip, at.balance, at.initial_balance);
        for (const Target& t : targets) {
            click_times(ctx, t, cnt);
            if (counting) total = add_stake(ctx, total, cc.chip, cnt, t.positions);
        }
        // An operation that counts adds up its chips as it counts them. One that does not never works
        // out bu * cnt: it books the chips' plain values, or the amount it asked for when a chip has none.
        if (counting) per_click = add_stake(ctx, per_click, cc.chip, cnt, 1);
        else if (cc.chip.value) per_click = per_click + *cc.chip.value * Money::integer(cnt);
        else countable = false;
    };
    if (!answered) {
        lay(ChipCount{Chip{amount, nullptr}, 1});
    } else {
        ChipCount cc;
        while (ctx.table.next_chip(cc)) lay(cc);
    }
    return Laid{round(total, 2), round(countable ? per_click : amount, 2)};
}

// A layering that counts what it stakes (the bets and the black dummy): the total and one click's chips.
Laid lay_counted(const Layering& at, Money amount, Decompose decompose, std::span<const Target> targets) {
    return layer(at, amount, decompose, targets, true);
}
// A layering that only lays chips (a six-line, the keep-alive chip): what one click laid on each position.
Money lay_chips(const Layering& at, Money amount, std::span<const Target> targets) {
    return layer(at, amount, Decompose::WithFallback, targets, false).per_click;
}

constexpr Target kBlack{Target::Kind::Black};

}  // namespace

Money keepalive_dummy_black(Context& ctx, Money min_chip) {
    return within("keepalive_dummy_black", [&] {
        // The keep-alive chip is shown beside no balance.
        const Money laid = lay_chips({ctx, Money::integer(0), Money::integer(0)}, min_chip, {&kBlack, 1});
        // A failed undo leaves the chip on black: it stays as a black dummy, for the session to book.
        return guarded(
            [&] {
                ctx.table.click_at_undo();
                if (ctx.log.enabled()) ctx.log.line("[ZARN] WAIT: keep-alive dummy on black (UNDO called)");
                return zero_total();
            },
            [&](Failure& e) {
                if (ctx.log.enabled())
                    ctx.log.line("[ZARN] WAIT: keep-alive dummy on black but UNDO failed: " + e.text() +
                                 " -> it stays as a dummy on black, stake=" + laid.str());
                return laid;
            });
    });
}

namespace {
// The amount laid on the six-line, or nothing when it rounds to no cents and nothing is clicked.
std::optional<Money> lay_six_line(const Layering& at, Money total_amount, Number ds_idx) {
    return within("place_ds_optimized", [&]() -> std::optional<Money> {
        const Money t = round(total_amount, 2);
        if (t <= Money::integer(0)) return std::nullopt;
        const Target six{Target::Kind::Six, ds_idx};
        return lay_chips(at, t, {&six, 1});
    });
}
}  // namespace

void place_ds_optimized(const Layering& at, Money total_amount, Number ds_idx) { lay_six_line(at, total_amount, ds_idx); }

Money place_wait_dummy_and_cost(const Layering& at, DummyKind kind, Money min_chip, DummyLaid* laid) {
    return within("place_wait_dummy_and_cost", [&] {
        Money cost = zero_total();
        std::array<Money, 6> lines{};
        if (kind == DummyKind::Black) {
            // No fallback here: a failing decomposition reaches the session.
            cost = lay_counted(at, min_chip, Decompose::Strict, {&kBlack, 1}).total;
        } else {
            // The cost is what the chips laid on each six-line make up, and only where something was
            // laid: a chip below a cent is no bet and must cost nothing.
            Money total = zero_total();
            for (std::size_t i = 0; i < wheel::SIX_DS.size(); ++i) {
                lines[i] = zero_total();
                if (const auto on_line = lay_six_line(at, min_chip, wheel::SIX_DS[i])) {
                    lines[i] = *on_line;
                    total = total + *on_line;
                }
            }
            cost = round(total, 2);
        }
        if (laid) *laid = DummyLaid{kind, cost, lines};
        return cost;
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

Money settle_laid_dummy(const Context& ctx, Number r, const DummyLaid& dummy) {
    if (dummy.kind == DummyKind::Black || r < 1 || r > 36) return settle_wait_dummy(ctx, r, dummy.kind, dummy.stake);
    // The line that won returns its chips six times, as the whole dummy would if every line held as much.
    const Money line = dummy.lines[static_cast<std::size_t>((r - 1) / 6)];
    return settle_wait_dummy(ctx, r, dummy.kind, Money::integer(6) * line);
}

Laid place_sector_targets(const Layering& at, const char* operation, Money per_number_stake, std::span<const Target> targets,
                          bool planned) {
    return within(operation, [&] {
        const Money t = round(per_number_stake, 2);
        if (t <= Money::integer(0) || !planned) return Laid{zero_total(), zero_total()};
        return lay_counted(at, t, Decompose::WithFallback, targets);
    });
}

std::vector<Target> sector_targets(const Numbers& centers) {
    std::vector<Target> targets;
    targets.reserve(centers.size());
    for (Number c : centers) targets.push_back(Target{Target::Kind::Wheel, c, nullptr, kWheelSectorPositions});
    return targets;
}

std::vector<Target> plan_targets(const Plan& plan) {
    std::vector<Target> targets;
    for (const PlanStep& step : plan) {
        if (step.method == PlanStep::Method::Wheel) {
            if (step.center) targets.push_back(Target{Target::Kind::Wheel, *step.center, nullptr, kWheelSectorPositions});
        } else if (!step.numbers.empty()) {
            targets.push_back(Target{Target::Kind::Table, 0, &step.numbers, static_cast<std::int64_t>(step.numbers.size())});
        }
    }
    return targets;
}

Money place_zarn_sectors_old_way(const Layering& at, Money per_number_stake, const Numbers& centers) {
    return place_sector_targets(at, "place_zarn_sectors_old_way", per_number_stake, sector_targets(centers), !centers.empty())
        .total;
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

Money place_zarn_plan_old_way(const Layering& at, Money per_number_stake, const Plan& plan) {
    return place_sector_targets(at, "place_zarn_plan_old_way", per_number_stake, plan_targets(plan), !plan.empty()).total;
}

bool table_limit_ok(Context& ctx, std::string_view kind, Money stake_per_number) {
    return within("table_limit_ok", [&] {
        const double stake = round_float(stake_per_number.to_double(), 2);
        ctx.table.max_bets();
        for (const wheel::BetKind& k : wheel::MAX_INDEX)
            if (k.name == kind) return ctx.table.within_max_bet(k.index, stake);
        throw CoreError(ErrorKind::KeyError, std::string(kind));
    });
}

}  // namespace zarn::placement
