#pragma once

#include "analysis/star/CleanView.h"

#include <cstdint>
#include <vector>

namespace nuvarel {

// The pixels that belong to one star, and the sources around it that do not.
//
// The footprint is the set of smoothed pixels above a threshold connected to the star's
// peak: its isophotal area, as Source Extractor detects a source (E. Bertin & S. Arnouts,
// A&AS 117, 393, 1996). Two stars close together, or a hot pixel on a star's slope, share
// one footprint; they are told apart by their peaks. The pixels are flooded from the
// brightest down: a pixel joins the source of its brightest neighbour already flooded, and
// where two sources meet (a saddle), the lower one merges into the higher unless its peak
// stands Contrast above the saddle: persistence-based clustering (F. Chazal, L. Guibas,
// S. Oudot, P. Skraba, "Persistence-based clustering in Riemannian manifolds", J. ACM 60,
// 2013). The noise's bumps on a star and on a defocused star's ring merge; a neighbour, or
// a hot pixel on a slope, keeps a peak of its own.
//
// The star is the source peaking nearest the point looked at among those that hold a fair
// share of the light there, so a hot pixel brighter than a faint star's peak does not pass
// for it.
// Every pixel above the threshold that is not the star's belongs to another source.
//
// A defocused star's ring, its brightness uneven around it, or cut by the shadows of spider
// vanes, floods as several sources, its arcs; the star's own region is then the arcs its
// caller claims for it (claim), and a neighbour is measured against that region as a whole:
// the saddle that counts is where the neighbour meets it, not where it meets a third source.
class StarFootprint {
  public:
    static constexpr int Reach = 64; // px from the peak a footprint may reach
    // A source with less than this share of the strongest one's light nearby is no star
    // to measure: a hot pixel, a bump of noise.
    static constexpr double FairShare = 0.25;

    struct Source {
        int peakX = 0, peakY = 0, peak16 = 0;
        double light = 0.0; // smoothed light above the threshold, summed
        int saddle16 = 0;   // the highest level at which it touches the star's own region,
                            // 0 if never (neighbours() only)
        bool spike = false; // the smoothed light of a hot cluster (takeOutSpikes)
    };

    // Floods the footprint of the smoothed peak (peakX, peakY) above `threshold16`; the star
    // is the strongest source peaking within `search` of (x, y), or else the one of the peak.
    void find(CleanView& view, int peakX, int peakY, int threshold16, int contrast16, int x, int y,
              int search);

    // A hot cluster on the star's slope does not stand out of the smoothed light there, but
    // it does in the raw pixels: a cluster that fits in 2 x 2 and stands `margin` above every
    // pixel around it, and by more than SpikeSteepness of its own height above the sky,
    // away from the star's peak. A star's core rises that steeply only when it is a pixel
    // or two across (a Gaussian of sigma 2 px stands an eighth of its height above its
    // neighbours), and then it overlaps nothing. Such clusters leave the star for sources of
    // their own, and a neighbour peaking on one is no star.
    static constexpr double SpikeSteepness = 0.5;
    void takeOutSpikes(CleanView& view, double margin, double sky);

    bool own(int x, int y) const { return ownerAt(x, y) == Own; }
    // Above the threshold and not the star's, or a spike taken out of it. Beyond the reach
    // of the flooding nothing is known to be another's: a ring too large for it is still
    // the star's.
    bool other(CleanView& view, int x, int y) const {
        const int gx = x - x0_, gy = y - y0_;
        if (gx < 0 || gy < 0 || gx >= side_ || gy >= side_)
            return false;
        const int owner = ownerAt(x, y);
        return owner == Spike || (owner != Own && view.smoothed16(x, y) > threshold16_);
    }

    // The star's pixels, as x, y pairs.
    const std::vector<int>& pixels() const { return ownPixels_; }
    // The star's own region as one source: the highest peak of its sources, and their light.
    const Source& star() const { return own_; }
    // The other sources met in the footprint that are not the star's, hot clusters' left out,
    // each with its saddle against the star's own region.
    std::vector<Source> neighbours() const;

    // Every source the flooding found, the star's and hot clusters' included, and which of
    // them the star was chosen as.
    const std::vector<Source>& sources() const { return sources_; }
    int chosen() const { return star_; }
    // Makes the star's own region these sources (by their index in sources(); hot clusters
    // stay out whatever is asked); the chosen one is always the star's.
    void claim(CleanView& view, const std::vector<bool>& mine);
    // The brightest smoothed level of the star's own pixels on the picture's edge, 0 if none
    // lies there.
    int edgeLevel16() const { return edge16_; }
    // Whether the light above the threshold went on beyond Reach (a large defocused ring).
    bool cutByReach() const { return cut_; }

  private:
    enum Owner : std::uint8_t { None, Own, Spike };
    int ownerAt(int x, int y) const {
        const int gx = x - x0_, gy = y - y0_;
        return gx >= 0 && gy >= 0 && gx < side_ && gy < side_
                   ? owner_[std::size_t(gy) * std::size_t(side_) + std::size_t(gx)]
                   : int(None);
    }
    int find(int i);
    void flood(CleanView& view, int peakX, int peakY);
    void merge(const std::vector<int>& order, int contrast16);
    int chooseStar(int x, int y, int search);
    void collectOwn(CleanView& view);

    int x0_ = 0, y0_ = 0, side_ = 0, threshold16_ = 0, star_ = 0;
    int edge16_ = 0;
    bool cut_ = false;
    std::vector<int> ordinal_;     // per grid cell: the pixel's number, or -1
    std::vector<int> xs_, ys_, s_; // per pixel
    std::vector<int> parent_;      // union-find over pixels
    std::vector<int> sourceOf_;    // per root pixel: its source, or -1
    std::vector<Source> sources_;
    // Where two sources that both kept their peaks met, by source, and the level there.
    struct Meeting {
        int a, b, level16;
    };
    std::vector<Meeting> meetings_;
    std::vector<bool> mine_; // per source: the star's own
    Source own_;
    std::vector<std::uint8_t> owner_; // per grid cell
    std::vector<int> ownPixels_;
};

} // namespace nuvarel
