// The results page's one window on the engine's result lists: which list
// the scan left, the results it holds in list order, and each result's
// name, size, time and selected bit. Nothing else in the interface reads a
// result record, so a change of the records' layout is met here alone.
#pragma once

#include <string>
#include <vector>

#include "engine/common/types.h"

class recovery_job;

// The list a scan leaves (the job's route, job_procedures.h).
enum class ResultKind { None, Carved, Ntfs, Fat };

// One result of a list: the engine record, owned by the list.
using ResultRef = void *;

// The kind of the list the job's mode and partition fill; None without a job.
ResultKind currentResultKind(const recovery_job *job);

// The results of the kind's list in list order.
std::vector<ResultRef> collectResults(recovery_job *job, ResultKind kind);

// The result's name as the engine holds it (UTF-8), into `name`; false
// when it has none.
bool resultName(ResultKind kind, ResultRef result, std::string *name);
u64 resultSize(ResultKind kind, ResultRef result);
// Modification time, Unix seconds; 0 when unknown.
s64 resultTime(ResultKind kind, ResultRef result);
bool resultSelected(ResultKind kind, ResultRef result);
void setResultSelected(ResultKind kind, ResultRef result, bool selected);
// Clears the result's whole status word: neither selected nor deleted.
void clearResultStatus(ResultKind kind, ResultRef result);

// The number of selected results of the kind's list.
int countSelectedResults(recovery_job *job, ResultKind kind);
