// How the register behaves at 100,000 records: opening the listing, serialising its rows for the
// browser, and a CSV export and import of the whole table. Run a release build:
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEQUIPREG_BENCH=ON -DEQUIPREG_TESTS=OFF
//   cmake --build build-bench -j2 --target register_bench && ./build-bench/register_bench

#include "csv/Export.h"
#include "csv/Import.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "data/Statements.h"
#include "ui/DataSource.h"
#include "web/controls/Form.h"
#include "web/controls/Grid.h"

#include <benchmark/benchmark.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <filesystem>
#include <random>

namespace {

// Also the factor in each benchmark's item count, so the reported rate is records per second, not
// passes per second.
constexpr int kRecords = 100000;

// One database with kRecords equipment records, made once for all benchmarks.
struct Register {
  // The order of these members matters: connection is built on process, so process must be
  // constructed first and destroyed last.
  std::filesystem::path folder;
  data::Process process;
  data::Connection connection{process};

  Register() {
    folder = std::filesystem::temp_directory_path() /
             ("equipreg-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    connection.open("DriverID=SQLite;Database=" + (folder / "test1.Sqlite3").string());
    // One transaction around all the inserts; otherwise SQLite would commit each of the 100,000
    // rows by itself and filling would take far longer.
    SQLite::Transaction transaction(connection.db());
    SQLite::Statement insert(connection.db(), data::sql::insertEquipment({}).text);
    // The values vary with i in short cycles: i = 4 gives the date 2024-05-15, the price 3004 and
    // an empty remark, while i = 3 gives 2024-04-15, 3003 and a remark, as every third record has
    // one.
    for (int i = 0; i < kRecords; ++i) {
      const std::string n = std::to_string(i);
      const std::string values[8] = {"笔记本电脑",
                                     "ThinkPad X" + n,
                                     "2024-0" + std::to_string(i % 9 + 1) + "-15",
                                     "联想供应商" + n,
                                     std::to_string(3000 + i % 500),
                                     "在用",
                                     "信息中心",
                                     i % 3 ? "" : "备注 " + n};
      // SQLite numbers parameters from 1, hence k + 1.
      for (int k = 0; k < 8; ++k)
        insert.bind(k + 1, values[k]);
      insert.exec();
      // A statement that has run must be reset before it takes new values.
      insert.reset();
    }
    transaction.commit();
  }
  // The connection is closed before its folder is removed. The error code keeps a failed removal
  // from throwing out of the destructor.
  ~Register() {
    connection.close();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Built on the first call and kept until the program exits. The benchmarks call it ahead of their
// timed loops, so filling the table is not measured.
Register &TheRegister() {
  static Register instance;
  return instance;
}

void BM_OpenListing(benchmark::State &state) {
  data::Query query;
  query.setConnection(&TheRegister().connection);
  for (auto _ : state) {
    // Opened anew in each pass, so the time covers running the listing's query again; reading the
    // count keeps the result in use.
    query.open(data::sql::A6);
    benchmark::DoNotOptimize(query.recordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_OpenListing)->Unit(benchmark::kMillisecond);

void BM_GridRowsForBrowser(benchmark::State &state) {
  data::Query query;
  query.setConnection(&TheRegister().connection);
  query.open(data::sql::A6);
  ui::DataSource source(&query);
  web::Form form("BenchForm");
  auto *grid = form.add<web::DBGrid>(&form, "Grid");
  grid->setDataSet(&source);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh string in each pass, so the time includes growing the buffer from empty.
    std::string out;
    grid->takeRows(out, true);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_GridRowsForBrowser)->Unit(benchmark::kMillisecond);

// The query is opened once outside the loop, so the passes measure the export alone and overwrite
// the same file name.
void BM_ExportCsv(benchmark::State &state) {
  data::Query query;
  query.setConnection(&TheRegister().connection);
  query.open(data::sql::A6);
  const auto file = TheRegister().folder / "MainTable.CSV";
  for (auto _ : state)
    benchmark::DoNotOptimize(csv::DataSetToCSV(query, file).size());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

// The upload is an export of the register itself, made before timing starts and used again by each
// pass. The import works on the shared register, so this benchmark is registered last: they run in
// order of registration, and the others then measure the table as first filled.
void BM_ImportCsv(benchmark::State &state) {
  Register &reg = TheRegister();
  data::Query query;
  query.setConnection(&reg.connection);
  query.open(data::sql::A6);
  const auto upload = reg.folder / "upload.bin";
  csv::DataSetToCSV(query, upload);
  const auto kept = reg.folder / "kept";
  std::filesystem::create_directories(kept);
  for (auto _ : state)
    csv::ImportCSVFile("MainTable.CSV", upload, kept, reg.connection);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
