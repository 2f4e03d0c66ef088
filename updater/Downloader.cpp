/*
 * Fetches the signed listing and the wanted files by handing DownloadRunner a callback for one
 * download. Both calls block until the workers have ended, so what the callbacks gather by
 * reference is complete when it is read.
 */
#include "updater/Downloader.h"

#include "updater/DownloadRunner.h"

namespace velmora {

Downloader::Downloader(Fetcher whole)
    : whole_(std::move(whole)), width_(DownloadRunner::shippedWidth) {}

Bytes Downloader::listing(DownloadPhase& phase, const Cancelled& cancelled) const {
    Bytes envelope;
    DownloadRunner(cancelled, phase, 1).run(1, [&](std::size_t, std::stop_token stop) {
        whole_("mac.json", UpdateChannel::envelopeLimit, std::move(stop),
               [&](std::span<const std::uint8_t> piece) {
                   // Runs on the worker thread; no lock is needed because the envelope is read
                   // only after run has joined it.
                   envelope.insert(envelope.end(), piece.begin(), piece.end());
                   phase.listingArrived(static_cast<std::int64_t>(piece.size()));
               });
    });
    return envelope;
}

std::vector<InspectedFile> Downloader::obtain(const std::vector<WantedFile>& wanted,
                                              const DownloadCache& cache, DownloadPhase& phase,
                                              const Cancelled& cancelled) const {
    const FileFetchers fetchers{whole_, ranges_};
    DownloadRunner(cancelled, phase, width_)
        .run(wanted.size(), [&](std::size_t index, std::stop_token stop) {
            downloadFile(wanted[index], cache, fetchers, phase, std::move(stop));
            phase.fetched();
        });
    // Reached only when nothing failed or was stopped, since run throws otherwise. The digests
    // follow wanted, whatever order the files ended in.
    std::vector<std::string> digests;
    digests.reserve(wanted.size());
    for (const auto& file : wanted) digests.push_back(file.row->sha256);
    return cache.admit(digests);
}

}  // namespace velmora
