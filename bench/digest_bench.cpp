// The note digest worker's idle tick: 50 projects with 40 notes each, every digest current for
// the model, so a tick finds nothing to do (the grouped fingerprint query over all notes, the
// digest rows, the currency check per project). Goal: under 2 ms a tick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/composition.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "localai/coordinator.h"
#include "notes/digests.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 50;
constexpr int kNotesPerProject = 40;

// Answers with a constant text, so no model runs. The constant model id gives later ticks the same
// model to compare against.
class EchoSummariser final : public notes::Summariser {
 public:
  std::string model_id() const override { return "bench@r1"; }
  std::string summarise(std::string_view, std::string_view, std::string_view) override { return "Themes and risks."; }
};

struct World {
  // The process id in the name keeps two runs at the same time out of each other's database.
  fs::path dir = fs::temp_directory_path() / ("quorvin-digest-bench-" + std::to_string(::getpid()));
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<notes::Summariser> summariser = std::make_shared<EchoSummariser>();
  std::unique_ptr<localai::DigestCoordinator> coordinator;

  World() {
    fs::create_directories(dir);
    app::register_schema();
    pool = db::Pool::open("sqlite:///" + (dir / "bench.db").string());
    db::run_migrations(*pool);
    {
      // The session lives only in this block, so it is closed before the coordinator, which shares
      // the pool, ticks for the first time.
      db::Session s(*pool, db::Access::Write);
      db::UntrackedScope quiet(s);
      s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
      for (int p = 1; p <= kProjects; ++p) {
        s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (?, ?, 1)", p, "Project " + std::to_string(p));
        // The minute is 10 + n, so the 40 notes of a project run from 09:10 to 09:49 with
        // distinct, valid times.
        for (int n = 0; n < kNotesPerProject; ++n)
          s.exec("INSERT INTO project_notes (project_id, title, note_date, body_markdown, created_at) VALUES (?, ?, "
                 "'2026-02-01', 'A body of some length about the project.', ?)",
                 p, "Note " + std::to_string(n), "2026-02-01 09:" + std::to_string(10 + n) + ":00.000");
      }
      s.commit();
    }
    coordinator = std::make_unique<localai::DigestCoordinator>(pool, [this](db::Session&) {
      return std::optional<localai::DigestContext>(localai::DigestContext{summariser, "en"});
    });
    // The first tick has to build all 50 digests and the second has to find nothing. Otherwise the
    // benchmark would time building instead of the idle check.
    auto first = coordinator->tick();
    if (first.built != kProjects) throw std::runtime_error("the digests were not built");
    if (!coordinator->tick().order.empty()) throw std::runtime_error("a digest stayed stale");
  }
  ~World() {
    // The coordinator and the pool let go of the database before its directory is removed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    coordinator.reset();
    pool.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_DigestIdleTick(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto report = w.coordinator->tick();
    // An entry in order means the tick had work, so the figure would not be an idle tick.
    if (!report.order.empty()) state.SkipWithError("the tick found work");
    benchmark::DoNotOptimize(report);
  }
  state.counters["projects"] = kProjects;
}
BENCHMARK(BM_DigestIdleTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
