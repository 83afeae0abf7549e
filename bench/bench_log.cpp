// The log pane in a long session: appending one batch of lines (what arrives in the
// pane's batch interval during a queue of small files) to an empty pane and to one
// that holds its full line limit, where each batch also drops the oldest lines. A
// batch that takes long here freezes the window in every long session. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "controls/FtpMsg.h"

namespace {

using namespace corvane;

constexpr int kBatchLines = 60;

void AddBatch(TVeskMessenger& pane, int first) {
    for (int i = 0; i < kBatchLines; ++i)
        pane.ShowLine(QStringLiteral("RETR file-%1").arg(first + i),
                      i % 2 ? TMessageType::msgReply : TMessageType::msgCommand);
    pane.Flush();
}

void BM_LogBatch(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    TVeskMessenger pane;
    pane.resize(800, 200);
    pane.show();
    for (int i = 0; i < held; i += kBatchLines)
        AddBatch(pane, i);
    QApplication::processEvents();
    int next = held;
    for (auto _ : state) {
        AddBatch(pane, next);
        next += kBatchLines;
        QApplication::processEvents(); // the repaint the batch asks for
    }
}
BENCHMARK(BM_LogBatch)->Arg(0)->Arg(TVeskMessenger::kMaxLines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
