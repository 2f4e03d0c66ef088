#pragma once

#include <vector>

#include "updater/DownloadCache.h"
#include "updater/DownloadPhase.h"
#include "updater/FileDownload.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// The download side of the update client: its fetchers, how many files it fetches at once, what it
// tells of its progress, and how long its phase may take. Every download, the listing's included,
// runs through the one download runner.
class Downloader {
  public:
    explicit Downloader(Fetcher whole);

    // Range requests, through which a large file whose predecessor is in the game folder is built
    // from that predecessor's chunks and the ranges it lacks, and a download cut short is
    // continued. Without, every file comes whole from its first byte.
    void fetchRanges(RangeFetcher ranges) { ranges_ = std::move(ranges); }
    // How many files may be fetched at once, each on a thread of its own: the fetchers must then
    // be safe to call from that many threads at once.
    void fetchConcurrently(unsigned files) { width_ = files < 1 ? 1 : files; }
    void observe(DownloadObserver observer) { observer_ = std::move(observer); }
    // By default: less than 512 KiB over the last minute.
    void watchPhase(StallRule rule) { rule_ = rule; }

    // The download phase of one update, on the calling thread, which is the update's own.
    DownloadPhase phase(TextCallback status, TextCallback log) const {
        return DownloadPhase(observer_, std::move(status), std::move(log), rule_);
    }
    // The signed envelope that the update server offers now.
    Bytes listing(DownloadPhase& phase, const Cancelled& cancelled) const;
    // The fetchers and the width, for a repair, which sizes files before it obtains them.
    FileFetchers fetchers() const { return {whole_, ranges_}; }
    unsigned width() const { return width_; }
    // Every wanted file into `cache`; answers each one's entry there, in the order wanted.
    std::vector<InspectedFile> obtain(const std::vector<WantedFile>& wanted,
                                      const DownloadCache& cache, DownloadPhase& phase,
                                      const Cancelled& cancelled) const;

  private:
    Fetcher whole_;
    RangeFetcher ranges_;
    unsigned width_;
    DownloadObserver observer_;
    StallRule rule_;
};

}  // namespace velmora
