/*
 * Splits a star's neighbourhood into sources and tells which pixels belong to the chosen star.
 * find sets the threshold, floods the smoothed pixels above it from a peak into a square window,
 * merges them brightest first with a union-find, chooses the star's source near a point and
 * collects its pixels; claim, takeOutSpikes and neighbours then work on the state it left. Flooded
 * pixels are numbered in the order found: xs_, ys_ and s_ hold their places and levels, ordinal_
 * maps each window cell to that number or -1, and parent_ links each to its source's root.
 */
#include "analysis/star/StarFootprint.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

namespace nuvarel {

// Halves the path on the way, pointing each visited pixel at its grandparent; a root is its own
// parent.
int StarFootprint::find(int i) {
    while (parent_[std::size_t(i)] != i) {
        parent_[std::size_t(i)] = parent_[std::size_t(parent_[std::size_t(i)])];
        i = parent_[std::size_t(i)];
    }
    return i;
}

// The smoothed pixels above the threshold, 8-connected to the peak, within Reach of it.
void StarFootprint::flood(CleanView& view, int peakX, int peakY) {
    side_ = 2 * Reach + 1;
    x0_ = peakX - Reach;
    y0_ = peakY - Reach;
    // -1 for unseen cells; during the flood -2 marks cells looked at and found below the
    // threshold.
    ordinal_.assign(std::size_t(side_) * std::size_t(side_), -1);
    xs_.clear();
    ys_.clear();
    s_.clear();
    cut_ = false;
    auto queue = [&](int qx, int qy) {
        const int gx = qx - x0_, gy = qy - y0_;
        if (!view.contains(qx, qy))
            return;
        // A pixel beyond the window is never flooded, but one above the threshold sets cut_: the
        // light goes on past the window.
        if (gx < 0 || gy < 0 || gx >= side_ || gy >= side_) {
            cut_ = cut_ || view.smoothed16(qx, qy) > threshold16_;
            return;
        }
        int& seen = ordinal_[std::size_t(gy) * std::size_t(side_) + std::size_t(gx)];
        if (seen != -1)
            return;
        const int s = view.smoothed16(qx, qy);
        if (s <= threshold16_) {
            seen = -2; // looked at, below the threshold
            return;
        }
        // The pixel's number is its index in xs_, ys_ and s_, so the peak, queued first, is number
        // 0 when above the threshold.
        seen = int(xs_.size());
        xs_.push_back(qx);
        ys_.push_back(qy);
        s_.push_back(s);
    };
    queue(peakX, peakY);
    // Breadth-first: xs_ grows while it is walked and serves as the queue.
    for (std::size_t i = 0; i < xs_.size(); ++i)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                queue(xs_[i] + dx, ys_[i] + dy);
    // Turns the -2 marks back into -1, leaving only pixel numbers and -1.
    for (int& o : ordinal_)
        o = std::max(o, -1);
}

// Flooding from the top: see the header.
void StarFootprint::merge(const std::vector<int>& order, int contrast16) {
    const std::size_t n = xs_.size();
    parent_.assign(n, -1);
    std::vector<int> peakOf(n, -1);
    std::vector<double> light(n, 0.0);
    std::vector<Meeting> met; // by root pixel; both roots keep their peaks ever after
    // order runs from the brightest pixel down, so each pixel's brighter neighbours already belong
    // to a source when it is reached.
    for (int p : order) {
        const auto up = std::size_t(p);
        int roots[8], count = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int gx = xs_[up] + dx - x0_, gy = ys_[up] + dy - y0_;
                if ((!dx && !dy) || gx < 0 || gy < 0 || gx >= side_ || gy >= side_)
                    continue;
                const int q = ordinal_[std::size_t(gy) * std::size_t(side_) + std::size_t(gx)];
                // Skips cells not flooded and flooded pixels whose turn is still to come.
                if (q < 0 || parent_[std::size_t(q)] < 0)
                    continue;
                const int r = find(q);
                if (std::find(roots, roots + count, r) == roots + count)
                    roots[count++] = r;
            }
        const double mine = s_[up] - threshold16_; // light above the threshold
        // No reached neighbour: the pixel is a local peak and starts a source of its own.
        if (count == 0) {
            parent_[up] = p;
            peakOf[up] = p;
            light[up] = mine;
            continue;
        }
        const auto peakLevel = [&](int r) { return s_[std::size_t(peakOf[std::size_t(r)])]; };
        // The pixel joins the neighbouring source with the highest peak; on equal peaks, the one
        // met first.
        const int best = *std::max_element(
            roots, roots + count, [&](int a, int b) { return peakLevel(a) < peakLevel(b); });
        const auto ub = std::size_t(best);
        parent_[up] = best;
        light[ub] += mine;
        for (int k = 0; k < count; ++k) {
            const int r = roots[k];
            const auto ur = std::size_t(r);
            if (r == best)
                continue;
            // A source that kept its peak at one meeting keeps it at every lower one, so a
            // source merged here never met another before.
            if (peakLevel(r) - s_[up] < contrast16) {
                parent_[ur] = best;
                light[ub] += light[ur];
            } else {
                // Holds roots, not source numbers; both stay roots, since the brighter peak stands
                // even higher above this level and above every later, lower one.
                met.push_back({r, best, s_[up]});
            }
        }
    }
    sources_.clear();
    sourceOf_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        if (parent_[i] == int(i)) {
            const auto peak = std::size_t(peakOf[i]);
            // sourceOf_ is set at roots only, so a pixel's source is read through find.
            sourceOf_[i] = int(sources_.size());
            sources_.push_back({xs_[peak], ys_[peak], s_[peak], light[i], 0});
        }
    meetings_.clear();
    for (const Meeting& m : met)
        meetings_.push_back({sourceOf_[std::size_t(m.a)], sourceOf_[std::size_t(m.b)], m.level16});
}

int StarFootprint::chooseStar(int x, int y, int search) {
    // Near means within search in both x and y: a square, not a circle.
    const auto near = [&](const Source& s) {
        return std::abs(s.peakX - x) <= search && std::abs(s.peakY - y) <= search;
    };
    double most = 0.0;
    for (const Source& s : sources_)
        if (near(s))
            most = std::max(most, s.light);
    // Of the sources that hold a fair share of the light, the one peaking nearest the point.
    int chosen = sourceOf_[std::size_t(find(0))]; // the source of the peak flooded from
    long nearest = -1;
    for (std::size_t k = 0; k < sources_.size(); ++k) {
        const Source& s = sources_[k];
        if (!near(s) || s.light < FairShare * most)
            continue;
        const long d = long(s.peakX - x) * (s.peakX - x) + long(s.peakY - y) * (s.peakY - y);
        // Squared distance; on equal distances the lower source number stays.
        if (nearest < 0 || d < nearest) {
            nearest = d;
            chosen = int(k);
        }
    }
    return chosen;
}

void StarFootprint::find(CleanView& view, int peakX, int peakY, int threshold16, int contrast16,
                         int x, int y, int search) {
    threshold16_ = threshold16;
    flood(view, peakX, peakY);
    std::vector<int> order(xs_.size());
    std::iota(order.begin(), order.end(), 0);
    // Brightest first, equal levels by the higher pixel number first, so ties have a fixed order;
    // merge needs the descending order.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return s_[std::size_t(a)] != s_[std::size_t(b)] ? s_[std::size_t(a)] > s_[std::size_t(b)]
                                                        : a > b;
    });
    merge(order, contrast16);
    star_ = chooseStar(x, y, search);
    // Only the chosen source counts as the star until claim says otherwise; owner_ starts empty
    // for collectOwn to fill.
    owner_.assign(ordinal_.size(), None);
    mine_.assign(sources_.size(), false);
    mine_[std::size_t(star_)] = true;
    collectOwn(view);
}

// The owner grid, the own pixels and the star's source from mine_; spikes stay spikes.
void StarFootprint::collectOwn(CleanView& view) {
    ownPixels_.clear();
    edge16_ = 0;
    // own_ takes the place and level of the highest peak among the star's sources, the star's own
    // on ties, and the light of them all.
    own_ = sources_[std::size_t(star_)];
    double light = 0;
    for (std::size_t k = 0; k < sources_.size(); ++k)
        if (mine_[k]) {
            light += sources_[k].light;
            if (sources_[k].peak16 > own_.peak16)
                own_ = sources_[k];
        }
    own_.light = light;
    own_.saddle16 = 0;
    for (std::size_t i = 0; i < xs_.size(); ++i) {
        std::uint8_t& owner =
            owner_[std::size_t(ys_[i] - y0_) * std::size_t(side_) + std::size_t(xs_[i] - x0_)];
        // Spike marks from takeOutSpikes survive a later claim, since owner_ is not cleared here.
        if (owner == Spike)
            continue;
        const bool mine = mine_[std::size_t(sourceOf_[std::size_t(find(int(i)))])];
        owner = mine ? Own : None;
        if (!mine)
            continue;
        ownPixels_.push_back(xs_[i]);
        ownPixels_.push_back(ys_[i]);
        // edge16_ ends as the highest smoothed level of an own pixel on the picture's edge, 0 when
        // none touches it.
        if (view.onPictureEdge(xs_[i], ys_[i]))
            edge16_ = std::max(edge16_, s_[i]);
    }
}

void StarFootprint::claim(CleanView& view, const std::vector<bool>& mine) {
    for (std::size_t k = 0; k < sources_.size(); ++k)
        mine_[k] = (k < mine.size() && mine[k] && !sources_[k].spike) || int(k) == star_;
    collectOwn(view);
}

namespace {

// How far the cluster of the given pixels stands above every pixel around it.
int standing(const CleanView& view, const std::array<std::pair<int, int>, 4>& cluster, int size) {
    // Lowest raw value in the cluster minus the highest raw neighbour outside it; negative when a
    // neighbour is brighter, and the cluster's lowest value itself when no neighbour is in view.
    int lowest = view.maxLevel(), around = 0;
    for (int k = 0; k < size; ++k)
        lowest = std::min(lowest,
                          view.raw(cluster[std::size_t(k)].first, cluster[std::size_t(k)].second));
    for (int k = 0; k < size; ++k)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = cluster[std::size_t(k)].first + dx;
                const int ny = cluster[std::size_t(k)].second + dy;
                if (std::find(cluster.begin(), cluster.begin() + size, std::pair{nx, ny}) !=
                        cluster.begin() + size ||
                    !view.contains(nx, ny))
                    continue;
                around = std::max(around, view.raw(nx, ny));
            }
    return lowest - around;
}

} // namespace

void StarFootprint::takeOutSpikes(CleanView& view, double margin, double sky) {
    const Source& star = sources_[std::size_t(star_)];
    std::vector<std::pair<int, int>> spikes;
    for (std::size_t i = 0; i < xs_.size(); ++i) {
        const int x = xs_[i], y = ys_[i];
        // Raw values are used here, not smoothed ones, and the 5 x 5 pixels around the star's peak
        // are never taken out.
        if (std::abs(x - star.peakX) <= 2 && std::abs(y - star.peakY) <= 2)
            continue; // the star's own core
        // Every cluster of up to 2 x 2 in which (x, y) is the brightest. At least five of
        // its eight neighbours lie around any such cluster: a pixel not standing `margin`
        // above five of them is in none (nearly every pixel, decided in a few reads).
        const int v = view.raw(x, y);
        if (v - sky <= margin)
            continue;
        int below = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                below += (dx || dy) && view.contains(x + dx, y + dy) &&
                         view.raw(x + dx, y + dy) < v - margin;
        // A pixel in a picture corner, with three neighbours in view, never passes; one on a side
        // needs all five lower.
        if (below < 5)
            continue;
        std::array<std::pair<int, int>, 4> best{};
        int bestSize = 0, bestStanding = 0;
        // The four 2 x 2 blocks that have (x, y) at a corner, one per diagonal direction.
        for (int dy = -1; dy <= 1; dy += 2)
            for (int dx = -1; dx <= 1; dx += 2) {
                const std::array<std::pair<int, int>, 4> block{
                    std::pair{x, y}, std::pair{x + dx, y}, std::pair{x, y + dy},
                    std::pair{x + dx, y + dy}};
                // The pixel alone, with one side neighbour, with the diagonal one, or all four.
                for (const auto& [members, size] :
                     {std::pair{std::array{0, 0, 0, 0}, 1}, std::pair{std::array{0, 1, 0, 0}, 2},
                      std::pair{std::array{0, 2, 0, 0}, 2}, std::pair{std::array{0, 3, 0, 0}, 2},
                      std::pair{std::array{0, 1, 2, 3}, 4}}) {
                    std::array<std::pair<int, int>, 4> cluster{};
                    bool inside = true;
                    for (int k = 0; k < size; ++k) {
                        cluster[std::size_t(k)] = block[std::size_t(members[std::size_t(k)])];
                        // A cluster counts only inside the view and with no member brighter than
                        // v, so (x, y) is its brightest.
                        inside = inside &&
                                 view.contains(cluster[std::size_t(k)].first,
                                               cluster[std::size_t(k)].second) &&
                                 view.raw(cluster[std::size_t(k)].first,
                                          cluster[std::size_t(k)].second) <= v;
                    }
                    if (!inside)
                        continue;
                    const int s = standing(view, cluster, size);
                    // Strictly greater, from 0: only a cluster standing above its surroundings is
                    // kept, the first of equals.
                    if (s > bestStanding) {
                        best = cluster;
                        bestSize = size;
                        bestStanding = s;
                    }
                }
            }
        // A spike must stand above margin and above SpikeSteepness times its own height over the
        // sky.
        if (bestStanding > margin && bestStanding > SpikeSteepness * (v - sky))
            spikes.insert(spikes.end(), best.begin(), best.begin() + bestSize);
    }
    if (spikes.empty())
        return;
    for (const auto& [x, y] : spikes) {
        const int gx = x - x0_, gy = y - y0_;
        // Spike pixels outside the window get no grid mark but still flag nearby sources.
        if (gx >= 0 && gy >= 0 && gx < side_ && gy < side_)
            owner_[std::size_t(gy) * std::size_t(side_) + std::size_t(gx)] = Spike;
        // A neighbour peaking on a spike is the spike's smoothed light, no star.
        for (std::size_t k = 0; k < sources_.size(); ++k)
            if (int(k) != star_ && std::abs(sources_[k].peakX - x) <= 1 &&
                std::abs(sources_[k].peakY - y) <= 1)
                sources_[k].spike = true;
    }
    // A spike that was a source of its own is no part of the star.
    for (std::size_t k = 0; k < sources_.size(); ++k)
        mine_[k] = mine_[k] && !sources_[k].spike;
    // The own pixel list is rebuilt from those own() still accepts now that the grid has its spike
    // marks.
    std::vector<int> kept;
    for (std::size_t i = 0; i < ownPixels_.size(); i += 2)
        if (own(ownPixels_[i], ownPixels_[i + 1])) {
            kept.push_back(ownPixels_[i]);
            kept.push_back(ownPixels_[i + 1]);
        }
    ownPixels_ = std::move(kept);
}

std::vector<StarFootprint::Source> StarFootprint::neighbours() const {
    std::vector<Source> out;
    for (std::size_t k = 0; k < sources_.size(); ++k) {
        // Sources of the star, or taken for spikes, are no neighbours.
        if (mine_[k] || sources_[k].spike)
            continue;
        Source s = sources_[k];
        for (const Meeting& m : meetings_)
            if ((m.a == int(k) && mine_[std::size_t(m.b)]) ||
                (m.b == int(k) && mine_[std::size_t(m.a)]))
                s.saddle16 = std::max(s.saddle16, m.level16);
        out.push_back(s);
    }
    return out;
}

} // namespace nuvarel
