// rows.h -- the rows of the benchmark, each run alone in a child process
// whose folder is the library's application folder. A row prints its
// figures as "key value" lines (utils.h, Out) and returns 0 when it ran.
#ifndef ZQL_BENCH_ROWS_H
#define ZQL_BENCH_ROWS_H

namespace zqlbench {

// record_rows.cpp: one record at a time on one thread.
int RowFloorA(long n);
int RowFrames(long n);
int RowWriteLog(long n, int nChannels, bool bPaired);
int RowPeer(long n);

// thread_rows.cpp: k threads against one; nThreads threads share
// nChannels channels.
int RowThreads(long n, int nThreads, int nChannels);
int RowFloorThreads(long n, int nThreads);
int RowPingPong(long n);

// filelog_rows.cpp: the direct file log.
int RowFloorB(long n);
int RowFloorC(long n);
int RowWriteFileLog(long n);

// housekeeping_rows.cpp: roll-over, retention sweep, memory.
int RowRollOver(int nRolls);
int RowSweep(int nDirs);
int RowRss(long nFirst, long nTotal);

} // namespace zqlbench

#endif // ZQL_BENCH_ROWS_H
