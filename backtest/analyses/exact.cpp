#include "backtest/analyses/exact.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <tuple>

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace zarn::backtest {

using nlohmann::json;

namespace {

// The wheel's results, each as likely: what a count of them is divided by.
constexpr double kWheelResults = static_cast<double>(wheel::kNumbers);

// Phases that no result can tell apart: the same tests, the same chips, and for the 37 results the
// same money moved into phases that are again alike. Refined until stable; returns each entry's class.
std::vector<std::int32_t> merge_alike(const RunPlan& plan, std::int32_t& classes) {
    const std::size_t n = plan.entries.size();
    std::vector<std::int32_t> cls(n, 0);
    using Local = std::tuple<bool, bool, Cents, Cents, Cents, Cents>;
    std::map<Local, std::int32_t> first;
    for (std::size_t e = 0; e < n; ++e) {
        const PlanEntry& p = plan.entries[e];
        const Local key{p.real, p.table_limit, p.real ? p.stop_below : 0, p.need, p.staked, p.expected_x37};
        cls[e] = first.emplace(key, static_cast<std::int32_t>(first.size())).first->second;
    }
    classes = static_cast<std::int32_t>(first.size());
    for (;;) {
        using Move = std::tuple<Cents, Cents, std::int32_t>;
        std::map<std::pair<std::int32_t, std::vector<Move>>, std::int32_t> refined;
        std::vector<std::int32_t> next(n);
        for (std::size_t e = 0; e < n; ++e) {
            std::vector<Move> moves;
            moves.reserve(wheel::kNumbers);
            for (const PlanMove& m : plan.entries[e].moves)
                moves.emplace_back(m.strategy, m.returned, cls[static_cast<std::size_t>(m.next)]);
            std::sort(moves.begin(), moves.end());
            next[e] = refined.emplace(std::make_pair(cls[e], std::move(moves)), static_cast<std::int32_t>(refined.size()))
                          .first->second;
        }
        const auto count = static_cast<std::int32_t>(refined.size());
        cls = std::move(next);
        if (count == classes) return cls;
        classes = count;
    }
}

Cents floor_div(Cents a, Cents b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
Cents ceil_div(Cents a, Cents b) { return -floor_div(-a, b); }

// The first touch of every small page of memory is a fault, and on a virtual machine a fault costs
// about ten microseconds: a fifth of a small solve. So a solve's vectors come from one block, in huge
// pages where the system gives them (Linux), and from the heap elsewhere or once the block is full.
class Pages {
public:
    Pages() : outer_(current()) { current() = this; }
    ~Pages() {
        current() = outer_;
#ifdef __linux__
        if (mapped_) munmap(mapped_, mapped_size_);
#endif
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    static Pages*& current() {
        thread_local Pages* pages = nullptr;
        return pages;
    }
    void reserve([[maybe_unused]] std::size_t bytes) {
#ifdef __linux__
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        if (mapped_ || bytes < kHuge) return;
        mapped_size_ = bytes + kHuge;
        void* p = mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        mapped_ = p;
        const auto at = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
        base_ = reinterpret_cast<char*>(at);
        size_ = bytes;
        madvise(base_, size_, MADV_HUGEPAGE);
#endif
    }
    void* take(std::size_t bytes) {
        bytes = (bytes + 63) & ~std::size_t{63};
        if (!base_ || size_ - used_ < bytes) return nullptr;
        void* p = base_ + used_;
        used_ += bytes;
        return p;
    }
    // Whether this block or one it was made within holds p: memory of a block is given back with it.
    static bool holds(const void* p) {
        for (const Pages* k = current(); k; k = k->outer_)
            if (k->base_ && p >= k->base_ && p < k->base_ + k->size_) return true;
        return false;
    }

private:
    Pages* outer_;
    void* mapped_ = nullptr;
    std::size_t mapped_size_ = 0;
    char* base_ = nullptr;
    std::size_t size_ = 0, used_ = 0;
};

template <class T>
struct FromPages {
    using value_type = T;
    FromPages() noexcept = default;
    template <class U>
    FromPages(const FromPages<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (Pages* pages = Pages::current())
            if (void* p = pages->take(n * sizeof(T))) return static_cast<T*>(p);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (!Pages::holds(p)) std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const FromPages<U>&) const noexcept {
        return true;
    }
};

using Vec = std::vector<double, FromPages<double>>;

// One move of the chain as a spin reads it into a row: the row's levels [from, to) take p times the
// vector at `source` + level (the other phase's row, shifted).
struct ChainLane {
    std::int64_t from = 0, to = 0;
    std::int64_t source = 0;
    double p = 0;
};
// A row's levels cut where the moves that fill it change: every level of a piece takes the same
// terms, so its tiles add them without a test.
struct ChainTerm {
    std::int64_t source = 0;
    double p = 0;
};
struct ChainPiece {
    std::int64_t from = 0, to = 0;
    std::uint32_t first = 0, count = 0;  // its terms
};
struct ChainRows {
    std::vector<std::uint32_t> begin;  // per class, its first piece; one past the last class at the end
    std::vector<ChainPiece> pieces;
    std::vector<ChainTerm> terms;
};

#if defined(__GNUC__) && defined(__x86_64__)
#define ZARN_EXACT_AVX2 1
// The chain's whole cost is this multiply-add: where the processor has them, four doubles at a time
// in one fused instruction; elsewhere Eigen's portable vectors.
__attribute__((target("avx2,fma"))) void axpy_avx2(double* out, const double* in, double p, std::int64_t n) {
    const __m256d f = _mm256_set1_pd(p);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_pd(out + i, _mm256_fmadd_pd(f, _mm256_loadu_pd(in + i), _mm256_loadu_pd(out + i)));
        _mm256_storeu_pd(out + i + 4, _mm256_fmadd_pd(f, _mm256_loadu_pd(in + i + 4), _mm256_loadu_pd(out + i + 4)));
    }
    for (; i < n; ++i) out[i] += p * in[i];
}
// Set while statics are built, perhaps before the runtime has read the processor's features itself.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

// out[0, n) += p * in[0, n).
void axpy(double* out, const double* in, double p, std::int64_t n) {
    if (n <= 0) return;
#ifdef ZARN_EXACT_AVX2
    if (kHasAvx2) return axpy_avx2(out, in, p, n);
#endif
    Eigen::Map<Eigen::VectorXd>(out, n) += p * Eigen::Map<const Eigen::VectorXd>(in, n);
}

#ifdef ZARN_EXACT_AVX2
// row[u, v) += sum of term.p * x[term.source + l]: thirty-two levels at a time kept in registers while
// every term is added, so a level is loaded and stored once per spin, not once per move.
__attribute__((target("avx2,fma"))) void add_terms_avx2(double* row, const double* x, const ChainTerm* terms, std::size_t count,
                                                        double sign, std::int64_t u, std::int64_t v) {
    std::int64_t a = u;
    for (; a + 32 <= v; a += 32) {
        double* out = row + a;
        __m256d c0 = _mm256_loadu_pd(out), c1 = _mm256_loadu_pd(out + 4), c2 = _mm256_loadu_pd(out + 8),
                c3 = _mm256_loadu_pd(out + 12), c4 = _mm256_loadu_pd(out + 16), c5 = _mm256_loadu_pd(out + 20),
                c6 = _mm256_loadu_pd(out + 24), c7 = _mm256_loadu_pd(out + 28);
        for (std::size_t i = 0; i < count; ++i) {
            const double* in = x + terms[i].source + a;
            const __m256d f = _mm256_set1_pd(sign * terms[i].p);
            c0 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in), c0), c1 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in + 4), c1);
            c2 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in + 8), c2), c3 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in + 12), c3);
            c4 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in + 16), c4), c5 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in + 20), c5);
            c6 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in + 24), c6), c7 = _mm256_fmadd_pd(f, _mm256_loadu_pd(in + 28), c7);
        }
        _mm256_storeu_pd(out, c0), _mm256_storeu_pd(out + 4, c1), _mm256_storeu_pd(out + 8, c2);
        _mm256_storeu_pd(out + 12, c3), _mm256_storeu_pd(out + 16, c4), _mm256_storeu_pd(out + 20, c5);
        _mm256_storeu_pd(out + 24, c6), _mm256_storeu_pd(out + 28, c7);
    }
    for (; a + 4 <= v; a += 4) {
        __m256d c = _mm256_loadu_pd(row + a);
        for (std::size_t i = 0; i < count; ++i)
            c = _mm256_fmadd_pd(_mm256_set1_pd(sign * terms[i].p), _mm256_loadu_pd(x + terms[i].source + a), c);
        _mm256_storeu_pd(row + a, c);
    }
    for (; a < v; ++a)
        for (std::size_t i = 0; i < count; ++i) row[a] = std::fma(sign * terms[i].p, x[terms[i].source + a], row[a]);
}
#endif

// Row c of y takes its terms within the levels [from, to).
void add_row(const ChainRows& rows, std::int32_t c, double* row, const double* x, double sign, std::int64_t from,
             std::int64_t to) {
    const auto k = static_cast<std::size_t>(c);
    for (std::uint32_t i = rows.begin[k]; i < rows.begin[k + 1]; ++i) {
        const ChainPiece& piece = rows.pieces[i];
        const std::int64_t u = std::max(piece.from, from), v = std::min(piece.to, to);
        if (u >= v) continue;
        const ChainTerm* terms = rows.terms.data() + piece.first;
#ifdef ZARN_EXACT_AVX2
        if (kHasAvx2) {
            add_terms_avx2(row, x, terms, piece.count, sign, u, v);
            continue;
        }
#endif
        for (std::uint32_t t = 0; t < piece.count; ++t) axpy(row + u, x + terms[t].source + u, sign * terms[t].p, v - u);
    }
}

// The rows a spin fills from `lanes`, each class's cut into pieces where its lanes begin or end.
ChainRows rows_of(const std::vector<std::vector<ChainLane>>& lanes) {
    ChainRows rows;
    for (const auto& row : lanes) {
        rows.begin.push_back(static_cast<std::uint32_t>(rows.pieces.size()));
        std::vector<std::int64_t> cuts;
        for (const ChainLane& lane : row) cuts.push_back(lane.from), cuts.push_back(lane.to);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            ChainPiece piece{cuts[k], cuts[k + 1], static_cast<std::uint32_t>(rows.terms.size()), 0};
            for (const ChainLane& lane : row)
                if (lane.from <= piece.from && lane.to >= piece.to) rows.terms.push_back({lane.source, lane.p}), ++piece.count;
            if (piece.count > 0) rows.pieces.push_back(piece);
        }
    }
    rows.begin.push_back(static_cast<std::uint32_t>(rows.pieces.size()));
    return rows;
}

// out[0, n) += p.
void axpy_constant(double* out, double p, std::int64_t n) {
    if (n > 0) Eigen::Map<Eigen::VectorXd>(out, n).array() += p;
}

// The session's chain on a phases x balances array: x[c * levels + l] is class c at the l-th balance
// of the lattice. The balance changes by the same lattice steps into the same next phase whatever it
// is, and the balances at which a phase plays on are those from a threshold up, so one spin is, for
// each phase and each of its distinct moves, one shifted multiply-add over a contiguous range.
struct Chain {
    struct Move {
        std::int32_t next = 0;   // class
        std::int64_t shift = 0;  // lattice steps
        double p = 0;            // results that make it, over 37
    };
    std::int32_t classes = 0;
    std::int64_t levels = 0;
    std::vector<std::int64_t> stop_lo;   // per class: below this level it stops before its bet
    std::vector<std::int64_t> plays_lo;  // per class: from this level it plays on (levels: never)
    std::vector<bool> limit;             // per class: at the stop-loss's level or above it stops at the table limit
    std::vector<std::vector<Move>> moves;

    std::size_t at(std::int32_t c, std::int64_t l) const {
        return static_cast<std::size_t>(c) * static_cast<std::size_t>(levels) + static_cast<std::size_t>(l);
    }
    bool plays(std::int32_t c, std::int64_t l) const { return l >= plays_lo[static_cast<std::size_t>(c)]; }
    // The source levels of move m from class c that land on a level where its next class plays on.
    std::pair<std::int64_t, std::int64_t> range(std::int32_t c, const Move& m) const {
        const std::int64_t from = std::max(plays_lo[static_cast<std::size_t>(c)],
                                           plays_lo[static_cast<std::size_t>(m.next)] - m.shift);
        const std::int64_t to = std::min(levels, levels - m.shift);
        return {from, std::max(from, to)};
    }
    // Each class's row as a spin fills it, going back (from the rows its moves lead to) and forward
    // (from the rows whose moves lead into it); built once the thresholds are set.
    ChainRows back_rows, forward_rows;
    void lay_lanes() {
        std::vector<std::vector<ChainLane>> back_lanes(static_cast<std::size_t>(classes)), forward_lanes(back_lanes);
        for (std::int32_t c = 0; c < classes; ++c)
            for (const Move& m : moves[static_cast<std::size_t>(c)]) {
                const auto [from, to] = range(c, m);
                if (from >= to) continue;
                const auto here = static_cast<std::int64_t>(at(c, 0)), there = static_cast<std::int64_t>(at(m.next, 0));
                back_lanes[static_cast<std::size_t>(c)].push_back({from, to, there + m.shift, m.p});
                forward_lanes[static_cast<std::size_t>(m.next)].push_back({from + m.shift, to + m.shift, here - m.shift, m.p});
            }
        back_rows = rows_of(back_lanes);
        forward_rows = rows_of(forward_lanes);
    }
    // y = Q x (what a state leads to one spin later) or, forward, y = Q^T x (where the sessions in
    // every state are one spin later); with `less`, y = x - Q x or x - Q^T x.
    void back(const Vec& x, Vec& y, bool less = false) const { step<false>(x, y, less ? &x : nullptr, less ? -1.0 : 1.0); }
    void forward(const Vec& x, Vec& y, bool less = false) const { step<true>(x, y, less ? &x : nullptr, less ? -1.0 : 1.0); }
    // y = b + Q x.
    void back_from(const Vec& b, const Vec& x, Vec& y) const { step<false>(x, y, &b, 1.0); }
    template <bool Forward>
    void step(const Vec& x, Vec& y, const Vec* base, double sign) const {
        if (base) y = *base;
        else std::fill(y.begin(), y.end(), 0.0);
        const ChainRows& rows = Forward ? forward_rows : back_rows;
        // Block by block of balances, every phase: the moves of many phases read the same row at the
        // same shift (a few hundred such rows for tens of thousands of moves), which then stays in the
        // cache from one phase to the next.
        constexpr std::int64_t kBlock = 256;
        for (std::int64_t a = 0; a < levels; a += kBlock)
            for (std::int32_t c = 0; c < classes; ++c)
                add_row(rows, c, y.data() + at(c, 0), x.data(), sign, a, std::min(levels, a + kBlock));
    }
    std::int64_t work() const {
        std::int64_t w = 0;
        for (std::int32_t c = 0; c < classes; ++c)
            for (const Move& m : moves[static_cast<std::size_t>(c)]) {
                const auto [from, to] = range(c, m);
                w += to - from;
            }
        return w;
    }
};

Eigen::Map<const Eigen::VectorXd> view(const Vec& a) { return {a.data(), static_cast<Eigen::Index>(a.size())}; }
Eigen::Map<Eigen::VectorXd> view(Vec& a) { return {a.data(), static_cast<Eigen::Index>(a.size())}; }
double dot(const Vec& a, const Vec& b) { return view(a).dot(view(b)); }
double norm1(const Vec& a) {
    double s = 0;
    for (double v : a) s += std::abs(v);
    return s;
}
double norm_inf(const Vec& a) {
    double s = 0;
    for (double v : a) s = std::max(s, std::abs(v));
    return s;
}

// The slow part of the chain is the drift of the balance; the phases mix within a few spins. So the
// preconditioner adds to the residual the solution of the chain lumped onto the balances alone (the
// phases weighed by how often a session is in them), one balance to a coarse level while its sparse
// factors fit, else `group` balances: one factorisation serves both directions, the forward one being
// its transpose. The balance moves by at most `reach` levels a spin, so the lumped chain is banded and
// its factors stay within three times that band.
struct Coarse {
    const Chain& chain;
    std::int64_t group = 1, size = 0;
    Vec weight;  // per class
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::NaturalOrdering<int>> lu;
    Eigen::VectorXd lumped, fine, phi;

    // The factors' entries at most, for `levels` balances moving by at most `reach` a spin, in groups.
    static double entries(std::int64_t levels, std::int64_t reach, std::int64_t group) {
        const double size = std::ceil(static_cast<double>(levels) / static_cast<double>(group));
        return size * std::min(size, 3.0 * std::ceil(static_cast<double>(reach) / static_cast<double>(group)) + 1.0);
    }
    static std::int64_t group_for(std::int64_t levels, std::int64_t reach) {
        std::int64_t g = 1;
        while (entries(levels, reach, g) > static_cast<double>(kExactMaxCoarse)) ++g;
        return g;
    }

    Coarse(const Chain& c, std::int64_t reach) : chain(c) {
        const auto classes = static_cast<std::size_t>(c.classes);
        group = group_for(c.levels, reach);
        size = (c.levels + group - 1) / group;
        // How often the phases are met, the balance aside: the phases' own chain run to its steady mix.
        weight.assign(classes, 1.0 / static_cast<double>(classes));
        Vec next(classes);
        for (int k = 0; k < 200; ++k) {
            std::fill(next.begin(), next.end(), 0.0);
            for (std::size_t i = 0; i < classes; ++i)
                for (const Chain::Move& m : c.moves[i]) next[static_cast<std::size_t>(m.next)] += m.p * weight[i];
            for (std::size_t i = 0; i < classes; ++i) weight[i] = 0.5 * weight[i] + 0.5 * next[i];
        }
        for (double& w : weight) w += 1e-3 / static_cast<double>(classes);
        // The weight each level carries, and, per distinct shift, the weight moved that far from it:
        // the phases share a handful of shifts, so the lumped chain is built once per shift.
        Vec diag(static_cast<std::size_t>(c.levels), 0.0);
        std::map<std::int64_t, Vec> moved;
        for (std::int32_t k = 0; k < c.classes; ++k) {
            const double w = weight[static_cast<std::size_t>(k)];
            const std::int64_t lo = c.plays_lo[static_cast<std::size_t>(k)];
            for (std::int64_t l = lo; l < c.levels; ++l) diag[static_cast<std::size_t>(l)] += w;
            for (const Chain::Move& m : c.moves[static_cast<std::size_t>(k)]) {
                const auto [from, to] = c.range(k, m);
                Vec& row = moved.try_emplace(m.shift, static_cast<std::size_t>(c.levels), 0.0).first->second;
                axpy_constant(row.data() + from, w * m.p, to - from);
            }
        }
        std::vector<Eigen::Triplet<double>> terms;
        std::vector<double> lumped_diag(static_cast<std::size_t>(size), 0.0);
        for (std::int64_t l = 0; l < c.levels; ++l)
            lumped_diag[static_cast<std::size_t>(l / group)] += diag[static_cast<std::size_t>(l)];
        for (const auto& [shift, row] : moved)
            for (std::int64_t l = 0; l < c.levels; ++l)
                if (row[static_cast<std::size_t>(l)] != 0.0) {
                    const auto i = static_cast<int>(l / group), j = static_cast<int>((l + shift) / group);
                    if (i == j) lumped_diag[static_cast<std::size_t>(i)] -= row[static_cast<std::size_t>(l)];
                    else terms.emplace_back(i, j, -row[static_cast<std::size_t>(l)]);
                }
        for (std::int64_t i = 0; i < size; ++i) {
            const double d = lumped_diag[static_cast<std::size_t>(i)];
            terms.emplace_back(static_cast<int>(i), static_cast<int>(i), d == 0.0 ? 1.0 : d);
        }
        Eigen::SparseMatrix<double> a(size, size);
        a.setFromTriplets(terms.begin(), terms.end());
        lu.compute(a);
        lumped.resize(size);
        phi.resize(size);
        fine.resize(c.levels);
    }
    // z = r + the coarse correction, for (I - Q) or, with `transpose`, for (I - Q)^T.
    void apply(const Vec& r, Vec& z, bool transpose) {
        fine.setZero();
        lumped.setZero();
        for (std::int32_t k = 0; k < chain.classes; ++k) {
            const double w = transpose ? 1.0 : weight[static_cast<std::size_t>(k)];
            const std::int64_t lo = chain.plays_lo[static_cast<std::size_t>(k)];
            fine.segment(lo, chain.levels - lo) += w * Eigen::Map<const Eigen::VectorXd>(r.data() + chain.at(k, lo),
                                                                                         chain.levels - lo);
        }
        for (std::int64_t l = 0; l < chain.levels; ++l) lumped[l / group] += fine[l];
        if (transpose) phi = lu.transpose().solve(lumped);
        else phi = lu.solve(lumped);
        for (std::int64_t l = 0; l < chain.levels; ++l) fine[l] = phi[l / group];
        z.resize(r.size());
        for (std::int32_t k = 0; k < chain.classes; ++k) {
            const double w = transpose ? weight[static_cast<std::size_t>(k)] : 1.0;
            const std::int64_t lo = chain.plays_lo[static_cast<std::size_t>(k)];
            const std::size_t row = chain.at(k, 0);
            std::copy(r.begin() + static_cast<std::ptrdiff_t>(row),
                      r.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>(lo)),
                      z.begin() + static_cast<std::ptrdiff_t>(row));
            Eigen::Map<Eigen::VectorXd>(z.data() + row + lo,
                                        chain.levels - lo) = Eigen::Map<const Eigen::VectorXd>(r.data() + row + lo,
                                                                                               chain.levels - lo) +
                                                             w * fine.segment(lo, chain.levels - lo);
        }
    }
};

#ifdef ZARN_EXACT_AVX2
// c[0, rows) x [0, cols) = a (rows x depth, row-major, stride lda) times b (depth x cols, stride ldb):
// four rows by twelve columns at a time in registers, the panel of b in the first cache level.
__attribute__((target("avx2,fma"))) void product_avx2(const double* a, std::int64_t lda, const double* b, std::int64_t ldb,
                                                      double* c, std::int64_t ldc, std::int64_t rows, std::int64_t depth,
                                                      std::int64_t cols) {
    std::int64_t j = 0;
    for (; j + 12 <= cols; j += 12) {
        std::int64_t i = 0;
        // Twelve accumulators named one by one: an array of them is kept in memory, not in registers.
        for (; i + 4 <= rows; i += 4) {
            __m256d c00 = _mm256_setzero_pd(), c01 = c00, c02 = c00, c10 = c00, c11 = c00, c12 = c00;
            __m256d c20 = c00, c21 = c00, c22 = c00, c30 = c00, c31 = c00, c32 = c00;
            const double *a0 = a + i * lda, *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
            for (std::int64_t k = 0; k < depth; ++k) {
                const double* bk = b + k * ldb + j;
                const __m256d b0 = _mm256_loadu_pd(bk), b1 = _mm256_loadu_pd(bk + 4), b2 = _mm256_loadu_pd(bk + 8);
                __m256d f = _mm256_broadcast_sd(a0 + k);
                c00 = _mm256_fmadd_pd(f, b0, c00), c01 = _mm256_fmadd_pd(f, b1, c01), c02 = _mm256_fmadd_pd(f, b2, c02);
                f = _mm256_broadcast_sd(a1 + k);
                c10 = _mm256_fmadd_pd(f, b0, c10), c11 = _mm256_fmadd_pd(f, b1, c11), c12 = _mm256_fmadd_pd(f, b2, c12);
                f = _mm256_broadcast_sd(a2 + k);
                c20 = _mm256_fmadd_pd(f, b0, c20), c21 = _mm256_fmadd_pd(f, b1, c21), c22 = _mm256_fmadd_pd(f, b2, c22);
                f = _mm256_broadcast_sd(a3 + k);
                c30 = _mm256_fmadd_pd(f, b0, c30), c31 = _mm256_fmadd_pd(f, b1, c31), c32 = _mm256_fmadd_pd(f, b2, c32);
            }
            double* out = c + i * ldc + j;
            _mm256_storeu_pd(out, c00), _mm256_storeu_pd(out + 4, c01), _mm256_storeu_pd(out + 8, c02);
            out += ldc;
            _mm256_storeu_pd(out, c10), _mm256_storeu_pd(out + 4, c11), _mm256_storeu_pd(out + 8, c12);
            out += ldc;
            _mm256_storeu_pd(out, c20), _mm256_storeu_pd(out + 4, c21), _mm256_storeu_pd(out + 8, c22);
            out += ldc;
            _mm256_storeu_pd(out, c30), _mm256_storeu_pd(out + 4, c31), _mm256_storeu_pd(out + 8, c32);
        }
        for (; i < rows; ++i) {
            __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0;
            for (std::int64_t k = 0; k < depth; ++k) {
                const double* bk = b + k * ldb + j;
                const __m256d f = _mm256_broadcast_sd(a + i * lda + k);
                c0 = _mm256_fmadd_pd(f, _mm256_loadu_pd(bk), c0);
                c1 = _mm256_fmadd_pd(f, _mm256_loadu_pd(bk + 4), c1);
                c2 = _mm256_fmadd_pd(f, _mm256_loadu_pd(bk + 8), c2);
            }
            double* out = c + i * ldc + j;
            _mm256_storeu_pd(out, c0), _mm256_storeu_pd(out + 4, c1), _mm256_storeu_pd(out + 8, c2);
        }
    }
    for (std::int64_t i = 0; i < rows && j < cols; ++i)
        for (std::int64_t jj = j; jj < cols; ++jj) {
            double s = 0;
            for (std::int64_t k = 0; k < depth; ++k) s = std::fma(a[i * lda + k], b[k * ldb + jj], s);
            c[i * ldc + jj] = s;
        }
}
#endif

// What the phases do without moving the balance: a session can wait long among phases whose results
// move no money, which no balance-lumped correction sees. At every balance the same phases play
// (between the thresholds of the ones that stop), so one inverse of (I - Q0), Q0 the moves of shift 0
// from the phases that have one, serves every balance between two thresholds. The phases such a move
// only enters are passed through: their part of the solve is the move itself, not a row of the inverse.
// Worth its cost only where a session stands still for many spins.
struct Still {
    static constexpr std::size_t kMaxPhases = kExactMaxStill;
    static constexpr double kMaxBytes = kExactStillBytes;
    static constexpr std::int64_t kChunk = 240;  // balances solved at once: a multiple of twelve
    using Rows = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    struct Inverse {
        std::vector<std::int32_t> sources;  // the classes with a move of shift 0, in the inverse's order
        Rows forward, transposed;           // (I - Q0)^-1 on them, and its transpose
    };
    struct Entry {
        std::size_t source = 0;   // row in the inverse
        std::int32_t target = 0;  // a class that plays here and has no move of shift 0
        double p = 0;
    };
    struct Band {
        std::int64_t from = 0, to = 0;  // levels
        std::size_t inverse = 0;
        std::vector<Entry> entries;  // the moves of shift 0 into the classes passed through
    };
    const Chain& chain;
    std::vector<Inverse> inverses;
    std::vector<Band> bands;
    double longest = 0;  // the most spins a session stands still on average, from any phase
    Rows rhs, solved;

    explicit Still(const Chain& c) : chain(c) {
        const auto classes = static_cast<std::size_t>(c.classes);
        std::vector<std::uint8_t> source(classes, 0), target(classes, 0);
        for (std::int32_t k = 0; k < c.classes; ++k)
            for (const Chain::Move& m : c.moves[static_cast<std::size_t>(k)])
                if (m.shift == 0) source[static_cast<std::size_t>(k)] = target[static_cast<std::size_t>(m.next)] = 1;
        std::vector<std::int64_t> cuts{c.levels};
        for (std::size_t k = 0; k < classes; ++k)
            if (source[k] || target[k]) cuts.push_back(c.plays_lo[k]);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        double bytes = 0;
        for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
            Band band{cuts[b], cuts[b + 1], 0, {}};
            std::vector<std::int32_t> on;
            for (std::int32_t k = 0; k < c.classes; ++k)
                if (source[static_cast<std::size_t>(k)] && c.plays_lo[static_cast<std::size_t>(k)] <= band.from) on.push_back(k);
            if (on.empty()) continue;  // none of them plays at these balances: nothing stands still here
            const auto same = std::find_if(inverses.begin(), inverses.end(), [&](const Inverse& i) { return i.sources == on; });
            band.inverse = static_cast<std::size_t>(same - inverses.begin());
            if (same == inverses.end()) {
                bytes += 2 * 8.0 * static_cast<double>(on.size() * on.size());
                if (on.size() > kMaxPhases || bytes > kMaxBytes) {
                    bands.clear();
                    inverses.clear();
                    return;
                }
                inverses.push_back(invert(std::move(on)));
                longest = std::max(longest, inverses.back().forward.rowwise().sum().maxCoeff());
            }
            const Inverse& inv = inverses[band.inverse];
            for (std::size_t i = 0; i < inv.sources.size(); ++i)
                for (const Chain::Move& m : c.moves[static_cast<std::size_t>(inv.sources[i])])
                    if (m.shift == 0 && !source[static_cast<std::size_t>(m.next)] &&
                        c.plays_lo[static_cast<std::size_t>(m.next)] <= band.from)
                        band.entries.push_back({i, m.next, m.p});
            bands.push_back(std::move(band));
        }
    }
    Inverse invert(std::vector<std::int32_t> on) const {
        std::vector<std::int32_t> local(static_cast<std::size_t>(chain.classes), -1);
        for (std::size_t i = 0; i < on.size(); ++i) local[static_cast<std::size_t>(on[i])] = static_cast<std::int32_t>(i);
        const auto size = static_cast<Eigen::Index>(on.size());
        Eigen::MatrixXd a = Eigen::MatrixXd::Identity(size, size);
        for (Eigen::Index i = 0; i < size; ++i)
            for (const Chain::Move& m : chain.moves[static_cast<std::size_t>(on[static_cast<std::size_t>(i)])])
                if (m.shift == 0 && local[static_cast<std::size_t>(m.next)] >= 0)
                    a(i, local[static_cast<std::size_t>(m.next)]) -= m.p;
        Inverse out{std::move(on), {}, {}};
        out.forward = Eigen::PartialPivLU<Eigen::MatrixXd>(a).inverse();
        out.transposed = out.forward.transpose();
        return out;
    }

    // x = (I - Q0)^-1 x on the phases that stand still, or with `transpose`, (I - Q0)^-T x.
    void solve(Vec& x, bool transpose) {
        for (const Band& b : bands) {
            const Inverse& inv = inverses[b.inverse];
            const auto rows = static_cast<Eigen::Index>(inv.sources.size());
            for (std::int64_t from = b.from; from < b.to; from += kChunk) {
                const auto cols = static_cast<Eigen::Index>(std::min(kChunk, b.to - from));
                const auto row_of = [&](std::int32_t c) { return x.data() + chain.at(c, from); };
                rhs.resize(rows, cols);
                solved.resize(rows, cols);
                for (Eigen::Index i = 0; i < rows; ++i)
                    rhs.row(i) = Eigen::Map<const Eigen::RowVectorXd>(row_of(inv.sources[static_cast<std::size_t>(i)]), cols);
                // Forward, the phases passed through keep their value and feed the sources; backward,
                // the sources' solution feeds them.
                if (!transpose)
                    for (const Entry& e : b.entries)
                        rhs.row(static_cast<Eigen::Index>(
                            e.source)) += e.p * Eigen::Map<const Eigen::RowVectorXd>(row_of(e.target), cols);
                product(transpose ? inv.transposed : inv.forward, rhs, solved);
                for (Eigen::Index i = 0; i < rows; ++i)
                    Eigen::Map<Eigen::RowVectorXd>(row_of(inv.sources[static_cast<std::size_t>(i)]), cols) = solved.row(i);
                if (transpose)
                    for (const Entry& e : b.entries)
                        axpy(row_of(e.target), solved.data() + static_cast<Eigen::Index>(e.source) * cols, e.p, cols);
            }
        }
    }
    static void product(const Rows& a, const Rows& b, Rows& c) {
#ifdef ZARN_EXACT_AVX2
        if (kHasAvx2)
            return product_avx2(a.data(), a.cols(), b.data(), b.cols(), c.data(), c.cols(), a.rows(), a.cols(), b.cols());
#endif
        c.noalias() = a * b;
    }
};

// Solves (I - Q) x = b or (I - Q)^T x = b by BiCGSTAB on the operator, to a relative residual of
// `tolerance`; the vectors outside the states that play on stay zero, as every operand keeps them.
struct Krylov {
    const Chain& chain;
    Coarse* coarse;
    const std::vector<std::uint8_t>* reached = nullptr;
    bool transpose = false;
    std::function<void(std::int64_t, double)> tick;  // iteration, relative residual
    std::function<void()> cancelled;                 // at every iteration: throws to end the solve
    Vec r, r0, p, v, s, t, y, q2;
    std::int64_t iterations = 0;

    Krylov(const Chain& c, Coarse* pre, std::size_t n)
        : chain(c), coarse(pre), r(n), r0(n), p(n), v(n), s(n), t(n), y(n), q2(n) {}

    Still* still = nullptr;  // when given, solved after the coarse correction on what it leaves
    Vec e, ae;
    // With the still phases the correction is M = S (I - A K) + K going back, K the coarse one and S
    // the still solve, and forward its exact transpose M^T = S^T + K^T (I - A^T S^T): so one BiCG
    // process can serve both directions.
    void precondition(const Vec& in, Vec& out) {
        const auto coarse_of = [&](const Vec& from, Vec& to) {  // to = from + K from
            if (coarse) coarse->apply(from, to, transpose);
            else to = from;
        };
        if (!still) {
            coarse_of(in, out);
        } else if (!transpose) {
            e.resize(in.size());
            ae.resize(in.size());
            coarse_of(in, out);
            view(e) = view(out) - view(in);
            apply(e, ae);
            view(out) = view(in) - view(ae);
            still->solve(out, false);
            view(out) += view(e);
        } else {
            ae.resize(in.size());
            e = in;
            still->solve(e, true);
            apply(e, ae);
            view(ae) = view(in) - view(ae);
            coarse_of(ae, out);
            view(out) += view(e) - view(ae);
        }
        // Where sessions go, only the states the start reaches: the others' visits stay exactly none.
        if (transpose && reached)
            for (std::size_t i = 0; i < out.size(); ++i)
                if (!(*reached)[i]) out[i] = 0.0;
    }

    // y = (I - Q) x, or its transpose.
    void apply(const Vec& x, Vec& out) { transpose ? chain.forward(x, out, true) : chain.back(x, out, true); }
    // The residual b - A x into r; its 1-norm.
    double residual(const Vec& b, const Vec& x) {
        apply(x, r);
        for (std::size_t i = 0; i < b.size(); ++i) r[i] = b[i] - r[i];
        return norm1(r);
    }
    void solve(const Vec& b, Vec& x, double tolerance, std::int64_t max_iterations) {
        const std::size_t n = b.size();
        const double target = tolerance * std::sqrt(dot(b, b));
        apply(x, r);
        for (std::size_t i = 0; i < n; ++i) r[i] = b[i] - r[i];
        r0 = r;
        double rho = 1, alpha = 1, omega = 1;
        std::fill(p.begin(), p.end(), 0.0);
        std::fill(v.begin(), v.end(), 0.0);
        for (std::int64_t k = 0; k < max_iterations; ++k) {
            const double norm = std::sqrt(dot(r, r));
            if (norm <= target) return;
            if (cancelled) cancelled();
            if (tick && k % 50 == 0 && k > 0) tick(k, norm / (target / tolerance));
            ++iterations;
            const double rho_new = dot(r0, r);
            if (rho_new == 0.0 || omega == 0.0) {
                // A breakdown: start afresh from the residual as it is.
                r0 = r;
                rho = 1, alpha = 1, omega = 1;
                std::fill(p.begin(), p.end(), 0.0);
                std::fill(v.begin(), v.end(), 0.0);
                continue;
            }
            const double beta = (rho_new / rho) * (alpha / omega);
            rho = rho_new;
            view(p) = view(r) + beta * (view(p) - omega * view(v));
            precondition(p, y);
            apply(y, v);
            const double r0v = dot(r0, v);
            if (r0v == 0.0) {
                r0 = r;
                rho = 1, alpha = 1, omega = 1;
                continue;
            }
            alpha = rho / r0v;
            view(s) = view(r) - alpha * view(v);
            precondition(s, q2);
            apply(q2, t);
            const double tt = dot(t, t);
            omega = tt > 0 ? dot(t, s) / tt : 0.0;
            view(x) += alpha * view(y) + omega * view(q2);
            view(r) = view(s) - omega * view(t);
        }
    }

    // (I - Q) x = b and (I - Q)^T xt = bt at once by BiCG: one Krylov process serves both, each
    // iteration one product with either, where BiCGSTAB spends two on each. It needs the preconditioner
    // of one direction to be the other's transpose, as precondition's are, so the states
    // no session reaches are not masked here. True when both residuals met their targets.
    bool solve_both(const Vec& b, Vec& x, double tolerance, const Vec& bt, Vec& xt, double tolerance_t,
                    std::int64_t max_iterations) {
        Vec &rt = r0, &pt = v, &z = s, &zt = t, &q = y, &qt = q2;
        const std::vector<std::uint8_t>* const kept = reached;
        reached = nullptr;
        const auto direction = [&](bool forward) { transpose = forward; };
        const double target = tolerance * std::sqrt(dot(b, b)), target_t = tolerance_t * std::sqrt(dot(bt, bt));
        direction(false);
        residual(b, x);
        direction(true);
        apply(xt, rt);
        view(rt) = view(bt) - view(rt);
        direction(false);
        precondition(r, z);
        direction(true);
        precondition(rt, zt);
        p = z;
        pt = zt;
        double rho = dot(rt, z);
        bool met = false;
        for (std::int64_t k = 0; k < max_iterations; ++k) {
            const double norm = std::sqrt(dot(r, r)), norm_t = std::sqrt(dot(rt, rt));
            if (norm <= target && norm_t <= target_t) {
                met = true;
                break;
            }
            if (cancelled) cancelled();
            if (tick && k % 50 == 0 && k > 0) tick(k, std::max(norm / (target / tolerance), norm_t / (target_t / tolerance_t)));
            if (rho == 0.0 || !std::isfinite(rho)) break;
            ++iterations;
            direction(false);
            apply(p, q);
            direction(true);
            apply(pt, qt);
            const double pq = dot(pt, q);
            if (pq == 0.0 || !std::isfinite(pq)) break;
            const double alpha = rho / pq;
            view(x) += alpha * view(p);
            view(xt) += alpha * view(pt);
            view(r) -= alpha * view(q);
            view(rt) -= alpha * view(qt);
            direction(false);
            precondition(r, z);
            direction(true);
            precondition(rt, zt);
            const double rho_new = dot(rt, z);
            const double beta = rho_new / rho;
            rho = rho_new;
            view(p) = view(z) + beta * view(p);
            view(pt) = view(zt) + beta * view(pt);
        }
        reached = kept;
        return met;
    }
};

constexpr std::int64_t kMaxIterations = 20000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One solve of one session: the plan made a chain, its exits, the solves and the tally, each a step.
class Solve {
public:
    Solve(const RunConfig& config, const ExactOptions& options) : config_(config), options_(options) {}
    Solve(const Solve&) = delete;
    Solve& operator=(const Solve&) = delete;
    std::variant<ExactResult, std::string> run();

private:
    void say(const std::string& what, bool lasting = false) const {
        if (options_.progress) options_.progress(what, lasting);
    }
    // One solve as a stage of its own: named on the terminal, its iterations counted.
    template <class Run>
    void stage(const char* what, Run&& run) {
        solver_->iterations = 0;
        stage_ = "exact: " + std::to_string(out_.states) + " states: " + what;
        say(stage_);
        run();
        out_.iterations += solver_->iterations;
    }
    void check_cancelled() const {
        if (options_.cancelled && options_.cancelled()) throw ExactCancelled();
    }
    std::size_t cls_of(std::int32_t entry) const { return static_cast<std::size_t>(cls_[static_cast<std::size_t>(entry)]); }
    Cents balance_at(std::int64_t l) const { return plan_.opening + (kmin_ + l) * unit_; }
    std::size_t slot(session::Exit exit, std::int64_t level) const {
        return exit_index(exit) * span_ + static_cast<std::size_t>(level - lowest_);
    }
    // Level l of class c as the session's exits test it: below 0 past the max loss, from `levels` on at the goal.
    struct Level {
        std::int64_t l, levels, stop_lo;
        bool limit;
        bool stop_loss_breached() const { return l < stop_lo; }
        bool goal_reached() const { return l >= levels; }
        bool table_limit_reached() const { return limit; }
        bool max_loss_reached() const { return l < 0; }
    };
    Level level(std::int32_t c, std::int64_t l) const {
        return Level{l, levels_, chain_.stop_lo[static_cast<std::size_t>(c)], chain_.limit[static_cast<std::size_t>(c)]};
    }
    // Where a session that lands on (class c, level l) between spins stops, or Exit::None: it plays on.
    session::Exit stop_of(std::int32_t c, std::int64_t l) const { return session::exit_before_bet(level(c, l)); }
    std::optional<std::string> build_plan();
    std::optional<std::string> build_lattice();
    std::optional<std::string> build_chain();
    void build_vectors();
    void find_reached();
    void settle(const Vec& mass, bool at_cap);
    double per_class(const Vec& x, const std::vector<double>& w) const;
    void expected_lengths();
    std::optional<std::string> follow_to_cap();
    void cap_means(const Vec& mass, bool at_cap);
    void solve_uncapped();
    void goal_curve(const Vec& h);
    void tally();

    Pages pages_;  // first: the vectors in it go before it
    const RunConfig& config_;
    const ExactOptions& options_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    ExactResult out_;
    RunPlan plan_;
    std::vector<std::int32_t> cls_;
    std::int32_t classes_ = 0;
    std::vector<const PlanEntry*> entry_;  // one entry per class
    Cents unit_ = 0, kmin_ = 0;
    std::int64_t levels_ = 0, l0_ = 0;
    std::int64_t reach_ = 0;  // the most levels one spin moves the balance
    Chain chain_;
    // The exits, on the lattice as far as one move reaches past the limits: slot 0 is level lowest_.
    std::int64_t lowest_ = 0;
    std::size_t span_ = 0, n_ = 0;
    std::vector<double> absorbed_;
    std::vector<std::uint8_t> reaches_;  // per exit slot: some session ends there
    Vec start_, to_goal_;
    std::vector<double> staked_, returned_;  // per class: staked, and returned on average
    std::vector<std::uint8_t> reached_;      // the states some session reaches from the start
    // The expected spins left `t_` and the states that play on `ones_`, then two of the workspaces.
    Vec t_, ones_;
    std::unique_ptr<Coarse> coarse_;
    std::unique_ptr<Still> still_;
    std::unique_ptr<Krylov> solver_;
    std::string stage_;
    bool ends_ = false;
    double longest_ = 0, beyond_ = 0;
};

std::optional<std::string> Solve::build_plan() {
    auto compiled = compile_plan(config_);
    if (auto* reason = std::get_if<std::string>(&compiled))
        return "exact odds need the compiled plan, and this run cannot have one: " + *reason + "; a Monte Carlo run plays it";
    plan_ = std::move(std::get<RunPlan>(compiled));
    for (const PlanEntry& e : plan_.entries)
        for (const PlanMove& m : e.moves)
            if (m.strategy != m.table) return std::string("the strategy's books and the table's differ on a move");
    cls_ = merge_alike(plan_, classes_);
    out_.merged = static_cast<std::int64_t>(plan_.entries.size()) - classes_;
    entry_.assign(static_cast<std::size_t>(classes_), nullptr);
    for (std::size_t e = 0; e < plan_.entries.size(); ++e)
        if (!entry_[static_cast<std::size_t>(cls_[e])]) entry_[static_cast<std::size_t>(cls_[e])] = &plan_.entries[e];
    if (plan_.opening < plan_.loss_below || plan_.opening >= plan_.goal_at)
        return std::string("the session starts outside its own limits");
    return std::nullopt;
}

std::optional<std::string> Solve::build_lattice() {
    const Cents opening = plan_.opening;
    for (const PlanEntry* e : entry_)
        for (const PlanMove& m : e->moves) unit_ = std::gcd(unit_, m.strategy < 0 ? -m.strategy : m.strategy);
    // No pass moves the balance: one balance is all the session holds.
    if (unit_ == 0) unit_ = std::max(plan_.goal_at - opening, opening - plan_.loss_below + 1);
    out_.unit = unit_;
    // Balances that play on: the lattice opening + k * unit within [loss_below, goal_at).
    kmin_ = ceil_div(plan_.loss_below - opening, unit_);
    const Cents kmax = ceil_div(plan_.goal_at - opening, unit_) - 1;
    levels_ = kmax - kmin_ + 1;
    for (const PlanEntry* e : entry_)
        for (const PlanMove& m : e->moves)
            reach_ = std::max<std::int64_t>(reach_, (m.strategy < 0 ? -m.strategy : m.strategy) / unit_);
    const double states_d = static_cast<double>(levels_) * classes_;
    const double bytes = exact_bytes(static_cast<double>(plan_.entries.size()), classes_, static_cast<double>(levels_),
                                     static_cast<double>(reach_));
    out_.estimated_bytes = bytes;
    if (levels_ <= 0 || bytes > options_.max_bytes)
        return "the session has " + std::to_string(static_cast<std::int64_t>(states_d)) + " states (" + std::to_string(classes_) +
               " phases x " + std::to_string(levels_) + " balances), about " +
               std::to_string(static_cast<std::int64_t>(bytes / 1e6)) + " MB to solve, more than the " +
               std::to_string(static_cast<std::int64_t>(options_.max_bytes / 1e6)) +
               " MB allowed (--max-memory); a Monte Carlo run plays it";
    out_.states = levels_ * classes_;
    pages_.reserve(static_cast<std::size_t>(out_.states) * static_cast<std::size_t>(kExactBytesPerState));
    l0_ = -kmin_;
    return std::nullopt;
}

std::optional<std::string> Solve::build_chain() {
    chain_.classes = classes_;
    chain_.levels = levels_;
    const auto k = static_cast<std::size_t>(classes_);
    chain_.stop_lo.resize(k);
    chain_.plays_lo.resize(k);
    chain_.limit.resize(k);
    chain_.moves.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        const PlanEntry& e = *entry_[i];
        chain_.stop_lo[i] = e.real ? std::clamp<Cents>(ceil_div(e.stop_below - plan_.opening, unit_) - kmin_, 0, levels_) : 0;
        chain_.limit[i] = e.real && e.table_limit;
        chain_.plays_lo[i] = chain_.limit[i] ? levels_ : chain_.stop_lo[i];
        if (chain_.plays_lo[i] < levels_ && balance_at(chain_.plays_lo[i]) < e.need)
            return "at a balance of " + cents_text(balance_at(chain_.plays_lo[i])) +
                   " the table would refuse a click for lack of funds, which no plan can follow";
        std::map<std::pair<std::int32_t, std::int64_t>, int> seen;
        for (const PlanMove& m : e.moves) ++seen[{cls_[static_cast<std::size_t>(m.next)], m.strategy / unit_}];
        for (const auto& [key, count] : seen) chain_.moves[i].push_back({key.first, key.second, count / kWheelResults});
    }
    chain_.lay_lanes();
    out_.transient = 0;
    for (std::size_t i = 0; i < k; ++i) out_.transient += levels_ - chain_.plays_lo[i];
    say("exact: " + std::to_string(out_.states) + " states built");
    return std::nullopt;
}

// The exits, the start, what a spin moves into the goal and the money per phase.
void Solve::build_vectors() {
    const std::int64_t reach = reach_ + 1;
    lowest_ = -reach;
    span_ = static_cast<std::size_t>(levels_ + 2 * reach + 1);
    absorbed_.assign(kExitNames.size() * span_, 0.0);
    reaches_.assign(absorbed_.size(), 0);
    n_ = static_cast<std::size_t>(out_.states);
    // The start: the first last result is drawn like any other.
    start_.assign(n_, 0.0);
    for (int last = 0; last <= 36; ++last) {
        const auto c = static_cast<std::int32_t>(cls_of(plan_.start[static_cast<std::size_t>(last) + 1]));
        const session::Exit exit = stop_of(c, l0_);
        if (exit == session::Exit::None) start_[chain_.at(c, l0_)] += 1.0 / kWheelResults;
        else absorbed_[slot(exit, l0_)] += 1.0 / kWheelResults, reaches_[slot(exit, l0_)] = 1;
    }
    to_goal_.assign(n_, 0.0);
    for (std::int32_t c = 0; c < classes_; ++c)
        for (const Chain::Move& m : chain_.moves[static_cast<std::size_t>(c)])
            for (std::int64_t l = std::max(chain_.plays_lo[static_cast<std::size_t>(c)], levels_ - m.shift); l < levels_; ++l)
                to_goal_[chain_.at(c, l)] += m.p;
    staked_.resize(static_cast<std::size_t>(classes_));
    returned_.resize(static_cast<std::size_t>(classes_));
    for (std::size_t c = 0; c < entry_.size(); ++c) {
        Cents back = 0;
        for (const PlanMove& m : entry_[c]->moves) back += m.returned;
        staked_[c] = static_cast<double>(entry_[c]->staked);
        returned_[c] = static_cast<double>(back) / kWheelResults;
    }
    find_reached();
    // One workspace for every solve: a fresh vector costs its pages again.
    t_.assign(n_, 0.0);
    ones_.assign(n_, 0.0);
    for (std::int32_t c = 0; c < classes_; ++c)
        for (std::int64_t l = chain_.plays_lo[static_cast<std::size_t>(c)]; l < levels_; ++l) ones_[chain_.at(c, l)] = 1.0;
}

void Solve::find_reached() {
    reached_.assign(n_, 0);
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < n_; ++i)
        if (start_[i] != 0.0) reached_[i] = 1, todo.push_back(i);
    while (!todo.empty()) {
        const std::size_t i = todo.back();
        todo.pop_back();
        const auto c = static_cast<std::int32_t>(i / static_cast<std::size_t>(levels_));
        const std::int64_t l = static_cast<std::int64_t>(i % static_cast<std::size_t>(levels_));
        for (const Chain::Move& m : chain_.moves[static_cast<std::size_t>(c)]) {
            const std::int64_t to = l + m.shift;
            if (to < 0 || to >= levels_ || !chain_.plays(m.next, to)) continue;
            const std::size_t j = chain_.at(m.next, to);
            if (!reached_[j]) reached_[j] = 1, todo.push_back(j);
        }
    }
}

// Everything the sessions in `mass` leave for the exits with their next spin. On the spin that
// reaches the cap, a session that would stop before its next bet is cut by the cap first, as a run
// tests the cap first.
void Solve::settle(const Vec& mass, bool at_cap) {
    for (std::int32_t c = 0; c < classes_; ++c)
        for (const Chain::Move& m : chain_.moves[static_cast<std::size_t>(c)])
            for (std::int64_t l = chain_.plays_lo[static_cast<std::size_t>(c)]; l < levels_; ++l) {
                const double x = mass[chain_.at(c, l)];
                if (x == 0.0) continue;
                const std::int64_t to = l + m.shift;
                session::Exit exit = session::exit_after_result(Level{to, levels_, 0, false});
                if (exit == session::Exit::None) exit = stop_of(m.next, to);
                if (exit == session::Exit::None) continue;  // plays on
                if (at_cap && (exit == session::Exit::StopLossBeforeBet || exit == session::Exit::TableLimit))
                    exit = session::Exit::None;
                absorbed_[slot(exit, to)] += m.p * x;
                reaches_[slot(exit, to)] = 1;
            }
}

double Solve::per_class(const Vec& x, const std::vector<double>& w) const {
    double s = 0;
    for (std::int32_t c = 0; c < classes_; ++c) {
        double sum = 0;
        for (std::int64_t l = 0; l < levels_; ++l) sum += x[chain_.at(c, l)];
        s += sum * w[static_cast<std::size_t>(c)];
    }
    return s;
}

double all_played(const Vec& x) {
    double s = 0;
    for (double v : x) s += v;
    return s;
}

// The expected spins from every state: its largest turns residuals into error bounds, and it bounds
// the chance of outliving any number of spins. A chain some sessions never leave (no result moves
// their balance) has none.
void Solve::expected_lengths() {
    Krylov& back_solver = *solver_;
    stage("the expected lengths", [&] { back_solver.solve(ones_, t_, 1e-4, kMaxIterations); });
    back_solver.apply(t_, back_solver.s);
    double t_inf = 0, t_min = INFINITY, t_max = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        if (ones_[i] == 0.0) continue;
        t_inf = std::max(t_inf, std::abs(1.0 - back_solver.s[i]));
        t_min = std::min(t_min, t_[i]);
        t_max = std::max(t_max, t_[i]);
    }
    ends_ = t_inf < 1.0 && t_min > 0.0 && std::isfinite(t_max);
    if (!ends_) return;
    longest_ = t_max / (1.0 - t_inf);
    // No state survives a spin with more than lambda of its expected spins left, so no session
    // outlives n spins with more than (start . t / min t) lambda^n.
    chain_.back(t_, back_solver.s);
    double lambda = 0;
    for (std::size_t i = 0; i < n_; ++i)
        if (ones_[i] != 0.0) lambda = std::max(lambda, back_solver.s[i] / t_[i]);
    beyond_ = lambda < 1.0 ? std::min(1.0, dot(start_, t_) / t_min * std::pow(lambda, static_cast<double>(config_.max_spins)))
                           : 1.0;
}

// The cap binds: the sessions followed spin by spin up to it, exactly; what is left at the cap is cut
// there with its balance.
std::optional<std::string> Solve::follow_to_cap() {
    const std::int64_t cap = config_.max_spins;
    const double cost = static_cast<double>(cap) * 2.0 * static_cast<double>(chain_.work());
    if (cost > options_.max_cap_work)
        return "the spin cap of " + std::to_string(cap) + " spins can bind (" +
               (ends_ ? "its bound allows up to " + std::to_string(beyond_) + " of the sessions to reach it"
                      : "some sessions never end before it") +
               "), and following " + std::to_string(out_.states) +
               " states spin by spin up to it is too long to solve; a Monte Carlo run plays it";
    say("exact: the spin cap binds: following the sessions spin by spin up to " + std::to_string(cap));
    Krylov& w = *solver_;
    Vec& mass = w.r;
    Vec& next = w.r0;
    Vec& before = w.p;  // the sessions in every state summed over the spins before the last
    Vec& h = t_;
    Vec& h_next = ones_;
    mass = start_;
    std::fill(before.begin(), before.end(), 0.0);
    std::fill(h.begin(), h.end(), 0.0);
    const auto pass_started = std::chrono::steady_clock::now();
    const auto tell = [&](std::int64_t done, const char* what) {
        check_cancelled();
        if (done % 1000 != 0 || done == 0) return;
        const double seconds = seconds_since(pass_started);
        const double left = seconds * static_cast<double>(2 * cap - done) / static_cast<double>(done);
        if (done == 1000 && left > kExactTellSeconds)
            say("exact: following " + std::to_string(out_.states) + " states spin by spin up to the cap of " +
                    std::to_string(cap) + " spins takes about " + std::to_string(static_cast<long long>(left)) + " s more",
                true);
        say("exact: " + std::string(what) + " spin " + std::to_string(done) + " of " + std::to_string(cap) + ", " +
            std::to_string(static_cast<long long>(left)) + " s left");
    };
    std::int64_t k = 0;
    for (; k < cap; ++k) {
        tell(k, "following the sessions:");
        if (k % 64 == 0 && all_played(mass) == 0.0) break;
        if (k + 1 == cap) cap_means(mass, true);
        else view(before) += view(mass);
        chain_.forward(mass, next);
        std::swap(mass, next);
    }
    cap_means(before, false);
    for (std::int32_t c = 0; c < classes_; ++c)
        for (std::int64_t l = 0; l < levels_; ++l)
            if (const double x = mass[chain_.at(c, l)]; x != 0.0)
                absorbed_[slot(session::Exit::None, l)] += x, reaches_[slot(session::Exit::None, l)] = 1;
    // The goal curve of the capped session: the chance of the goal within the spins left, from each state.
    for (std::int64_t j = 0; j < cap; ++j) {
        tell(j + cap, "the goal curve:");
        chain_.back_from(to_goal_, h, h_next);
        std::swap(h, h_next);
        if (j % 64 == 0 && h == h_next) break;  // no state's chance changes any more
    }
    out_.iterations += k;
    // Sums of non-negative terms: each step's rounding is relative and tiny.
    out_.unabsorbed = out_.goal_bound = static_cast<double>(k + 1) * 64.0 * 2.2e-16;
    out_.beyond_cap_exact = true;
    goal_curve(h);
    return std::nullopt;
}

// Adds to the means and the exits the sessions of the spin at the cap, or those summed over the spins
// before it.
void Solve::cap_means(const Vec& mass, bool at_cap) {
    settle(mass, at_cap);
    out_.spins_mean += all_played(mass);
    out_.staked_mean += per_class(mass, staked_);
    out_.returned_mean += per_class(mass, returned_);
}

void Solve::solve_uncapped() {
    // The two solves left need about twice and a half the first one's iterations.
    const double first = seconds_since(started_);
    if (first * 2.5 > kExactTellSeconds)
        say("exact: " + std::to_string(out_.states) + " states: the expected lengths took " +
                std::to_string(static_cast<long long>(first)) + " s; the visits and the goal curve take about " +
                std::to_string(static_cast<long long>(first * 2.5)) + " s more",
            true);
    Krylov& solver = *solver_;
    // Expected visits of every state from the start: everything else follows from them. And the
    // chance of reaching the goal from every balance, starting afresh there.
    Vec& v = t_;
    Vec& h = ones_;
    std::fill(v.begin(), v.end(), 0.0);
    std::fill(h.begin(), h.end(), 0.0);
    solver.reached = &reached_;
    // Both at once; what that leaves is finished below.
    stage("the visits and the goal curve", [&] { solver.solve_both(to_goal_, h, 1e-13, start_, v, 1e-14, kMaxIterations / 4); });
    for (std::size_t i = 0; i < n_; ++i)
        if (!reached_[i]) v[i] = 0.0;  // exactly none: no session is ever there
    solver.transpose = true;
    stage("the visits", [&] { solver.solve(start_, v, 1e-14, kMaxIterations); });
    out_.unabsorbed = longest_ * solver.residual(start_, v);
    out_.spins_mean = all_played(v);
    out_.staked_mean = per_class(v, staked_);
    out_.returned_mean = per_class(v, returned_);
    settle(v, false);
    solver.transpose = false;
    solver.reached = nullptr;
    stage("the goal curve", [&] { solver.solve(to_goal_, h, 1e-13, kMaxIterations); });
    solver.residual(to_goal_, h);
    out_.goal_bound = longest_ * norm_inf(solver.r);
    goal_curve(h);
    // The cap does not bind: what outlives it is bounded, far below anything shown, and counted in
    // every probability's bound.
    out_.outcomes[static_cast<std::size_t>(Category::SpinCap)] = beyond_;
    out_.unabsorbed += beyond_;
    out_.beyond_cap_exact = false;
}

// The chance of the goal from every balance, the first last result drawn there as at the start.
void Solve::goal_curve(const Vec& h) {
    for (std::int64_t l = 0; l < levels_; ++l) {
        double p = 0;
        for (int last = 0; last <= 36; ++last) {
            const auto c = static_cast<std::int32_t>(cls_of(plan_.start[static_cast<std::size_t>(last) + 1]));
            if (stop_of(c, l) == session::Exit::None) p += h[chain_.at(c, l)] / kWheelResults;
        }
        out_.goal_curve.emplace_back(balance_at(l), p);
    }
}

// The exits' mass by balance, read as a run reads a session's end.
void Solve::tally() {
    const Cents opening = plan_.opening;
    for (std::size_t exit = 0; exit < kExitNames.size(); ++exit)
        for (std::size_t i = 0; i < span_; ++i) {
            // Where sessions end is what they reach; how often, to within the error bound, which can
            // leave a trace below nothing.
            if (!reaches_[exit * span_ + i]) continue;
            const double p = std::max(absorbed_[exit * span_ + i], 0.0);
            const Cents balance = opening + (static_cast<Cents>(i) + lowest_ + kmin_) * unit_;
            session::Result r;
            r.exit = static_cast<session::Exit>(exit);
            r.capped = r.exit == session::Exit::None;
            const Money money = balance == opening && plan_.initial_balance.is_int()
                                    ? plan_.initial_balance
                                    : Money::real(static_cast<double>(balance) / 100.0);
            r.outcome = session::outcome_of(money, plan_.initial_balance, plan_.goal, plan_.max_loss);
            out_.outcomes[static_cast<std::size_t>(category_of(r))] += p;
            out_.exits[exit] += p;
            out_.net[balance - opening] += p;
        }
}

std::variant<ExactResult, std::string> Solve::run() {
    if (auto problem = build_plan()) return *problem;
    if (auto problem = build_lattice()) return *problem;
    if (auto problem = build_chain()) return *problem;
    build_vectors();
    if (out_.transient == 0) {
        // No session plays a spin: all of them stopped before their first bet.
        out_.beyond_cap_exact = true;
        for (std::int64_t l = 0; l < levels_; ++l) out_.goal_curve.emplace_back(balance_at(l), 0.0);
    } else {
        coarse_ = std::make_unique<Coarse>(chain_, reach_);
        solver_ = std::make_unique<Krylov>(chain_, coarse_.get(), n_);
        still_ = std::make_unique<Still>(chain_);
        if (!still_->bands.empty() && still_->longest >= options_.still_worth) solver_->still = still_.get();
        solver_->cancelled = [this] { check_cancelled(); };
        solver_->tick = [this](std::int64_t k, double residual) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "%.1e", residual);
            say(stage_ + ": iteration " + std::to_string(k) + ", residual " + buf);
        };
        expected_lengths();
        if (!ends_ || beyond_ > kExactCapNegligible) {
            if (auto problem = follow_to_cap()) return *problem;
        } else {
            solve_uncapped();
        }
    }
    tally();
    say("");
    return std::move(out_);
}

}  // namespace

double exact_bytes(double entries, double classes, double levels, double reach) {
    // The vectors, the lumped chain's factors, the exits by balance, the plan's entries with the
    // merging's keys, the still phases' inverses with their workspace, and the rest.
    const auto lv = static_cast<std::int64_t>(levels), rc = static_cast<std::int64_t>(reach);
    const double coarse = Coarse::entries(lv, rc, Coarse::group_for(lv, rc));
    const double still = std::min(classes, static_cast<double>(kExactMaxStill));
    return classes * levels * static_cast<double>(kExactBytesPerState) + 32 * coarse + 64 * levels + 4096 * entries + 8e6 +
           kExactStillBytes + 2 * 8 * still * 256;
}

std::variant<ExactResult, std::string> solve_exact(const RunConfig& config) { return solve_exact(config, ExactOptions{}); }

std::variant<ExactResult, std::string> solve_exact(const RunConfig& config, const ExactOptions& options) {
    return Solve(config, options).run();
}

}  // namespace zarn::backtest
