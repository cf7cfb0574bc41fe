// Exports a list of 100,000 keywords to each file type: time per export against its goal
// (text under 0.2 s, .xlsx under 1 s, .xls under 0.5 s) and, measured in a child process per
// type, how much the export raises peak memory.

#include "export/ListSource.h"
#include "export/TableExport.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvanta;
namespace fs = std::filesystem;

// rows_per_s divides this count by the mean time, so it has to stay equal to the size BenchTable
// is built with.
constexpr int listRows = 100000;
const std::string titles = "关键词|PC指数|移动指数|总指数";

// The results list of a finished query run, held the way the window holds it.
class BenchTable : public ListSource {
public:
    // Every tenth row (i = 0, 10, 20, …) leaves its PC cell empty. Other rows get figures from the
    // index; for example, i = 3 gives PC 111, mobile 273 and total 384.
    explicit BenchTable(int rows) {
        cells_.reserve(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            const int pc = (i * 37) % 5000;
            const int mobile = (i * 91) % 20000;
            cells_.push_back({std::to_string(i + 1), "关键词示例" + std::to_string(i),
                              i % 10 == 0 ? "" : std::to_string(pc), std::to_string(mobile),
                              std::to_string(pc + mobile)});
        }
    }
    int rowCount() const override { return static_cast<int>(cells_.size()); }
    int listColumnCount() const override { return 5; }
    std::string columnTitle(int column) const override {
        static const char* const names[] = {"序号", "关键词", "PC指数", "移动指数", "总指数"};
        return column >= 0 && column < 5 ? names[column] : "";
    }
    // The cells are read without a bounds check, so callers must keep row in [0, rowCount()) and
    // column in [0, 5).
    std::string cellText(int row, int column) const override {
        return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }

private:
    std::vector<std::vector<std::string>> cells_;
};

// The function-local static builds the list on its first call only. The parent first calls this
// from the timed benchmarks, and each forked child builds its own copy.
const BenchTable& table() {
    static const BenchTable instance(listRows);
    return instance;
}

// The process id in the name keeps a child's file apart from the parent's and from other runs'
// files.
std::string outputPath(const std::string& extension) {
    return (fs::temp_directory_path() /
            ("corvanta-export-bench-" + std::to_string(getpid()) + "." + extension))
        .string();
}

// On Linux ru_maxrss is the peak resident size in kilobytes. It never falls, so only a rise shows
// what a step cost.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The export is timed by hand around exportTable, and every iteration overwrites the same file.
// The mean of those times feeds the custom counters.
void exportBenchmark(benchmark::State& state, const std::string& extension, double goalSeconds) {
    const BenchTable& list = table();
    const std::string path = outputPath(extension);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ExportResult result = exportTable(list, path, titles);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.ok) {
            state.SkipWithError(("export failed: kind " +
                                 std::to_string(static_cast<int>(result.error.kind)) + ": " +
                                 result.error.detail)
                                    .c_str());
            break;
        }
    }
    // Skipping this when there were no iterations avoids dividing by zero.
    if (state.iterations() > 0) {
        const double mean = total / static_cast<double>(state.iterations());
        state.counters["vs_goal"] = mean / goalSeconds; // below 1 meets the goal
        state.counters["rows_per_s"] = listRows / mean;
        std::error_code ec;
        state.counters["file_MB"] = static_cast<double>(fs::file_size(path, ec)) / 1e6;
    }
    std::error_code ec;
    fs::remove(path, ec);
}

void BM_ExportTxt(benchmark::State& state) {
    exportBenchmark(state, "txt", 0.2);
}
void BM_ExportCsv(benchmark::State& state) {
    exportBenchmark(state, "csv", 0.2);
}
void BM_ExportXlsx(benchmark::State& state) {
    exportBenchmark(state, "xlsx", 1.0);
}
void BM_ExportXls(benchmark::State& state) {
    exportBenchmark(state, "xls", 0.5);
}

// Real time is reported so that the library's figure matches the wall-clock steady_clock timing
// above.
BENCHMARK(BM_ExportTxt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportXls)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory is per process, so each file type is exported once in a child of its own:
// the rise of the child's peak over the peak with the list alone is what the export costs.
void reportPeakMemory() {
    std::printf("Peak memory of one export of %d rows (list already in memory):\n", listRows);
    for (const char* extension : {"txt", "csv", "xlsx", "xls"}) {
        // Flushing before fork keeps buffered text from being printed again by the child.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            // The list is built before the first reading, so `before` already includes it and the
            // difference is the export's alone.
            table();
            const long before = peakKilobytes();
            const std::string path = outputPath(extension);
            const ExportResult result = exportTable(table(), path, titles);
            const long after = peakKilobytes();
            std::error_code ec;
            fs::remove(path, ec);
            if (result.ok)
                std::printf("  %-5s list %6.1f MB, export adds %6.1f MB\n", extension,
                            before / 1024.0, (after - before) / 1024.0);
            else
                std::printf("  %-5s export failed (kind %d): %s\n", extension,
                            static_cast<int>(result.error.kind), result.error.detail.c_str());
            std::fflush(stdout);
            // _exit ends the child without running static destructors or exit handlers, which is
            // why stdout is flushed by hand first.
            _exit(0);
        }
        int status = 0;
        // Waiting for each child runs the exports one at a time and keeps their lines in order.
        waitpid(child, &status, 0);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // This runs before any benchmark, so the parent has not built the list yet when it forks.
    reportPeakMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
