// After each reading of the job's folders the offload records of the same folders are read;
// an answer that a newer reading overtook is dropped, and a failure keeps the earlier records.
import { effect } from '@preact/signals';
import { readOffloadRecords } from '../bridge/commands';
import { foldersRead, offloadRecords } from '../core/handoff';
import { addLog } from '../core/log';
import { recordsLogLine, recordsOf } from './records';

let reading = 0;

export async function readRecords(folders: readonly string[]): Promise<void> {
  const n = ++reading;
  let answer: unknown;
  try {
    answer = await readOffloadRecords([...folders]);
  } catch {
    return;
  }
  if (n !== reading) return;
  const records = recordsOf(answer);
  offloadRecords.value = new Map(records.map((r) => [r.path, r]));
  const line = recordsLogLine(records);
  if (line) addLog(line.text, line.tone);
}

export function followReadings(): () => void {
  return effect(() => {
    const read = foldersRead.value;
    if (read) void readRecords(read.folders);
  });
}
