// Plain-language diagnoses of the messages of files that couldn't be written,
// and the failure list's grouping by diagnosis.

import { SITE_ADDRESS } from '../core/windows';
import type { FileProblem } from '../bridge/commands';

export const SUPPORT_ADDRESS: string =
  (import.meta.env.VITE_QUENWICK_SUPPORT_ADDRESS as string | undefined) || 'support@quenwick.app';

export interface Diagnosis {
  id: string;
  cause: string;
  remedy: string;
}

interface Rule extends Diagnosis {
  pattern: RegExp;
}

// Tried in this order. Full disks, read-only volumes and left-over temporary files are
// matched before the generic write errors: ExifTool says "Error writing …: No space left
// on device" or "Error creating …: Read-only file system", and the specific cause is the
// one the user can act on.
const RULES: Rule[] = [
  {
    id: 'missing',
    pattern: /error opening file|file not found|no such file|doesn't exist$|can't find|not found|file is gone|isn't there/i,
    cause: "The file isn't where Quenwick last saw it.",
    remedy: 'Plug the card or drive back in. If you moved or renamed the folder, add it again in Photos & video, then retry.',
  },
  {
    id: 'readonly',
    pattern: /read-only|read only|erofs|os error 30/i,
    cause: 'The card or drive is read-only.',
    remedy:
      "If it's an SD card, slide its lock switch up and put it back in. A drive can also be mounted read-only (Linux does so with a Windows (NTFS) drive that wasn't shut down cleanly): mount it read-write, or copy the files to a drive you can write to and add that folder instead.",
  },
  {
    id: 'space',
    pattern: /no space|disk full|enospc|os error 28|not enough space|quota/i,
    cause: 'The card or drive is full.',
    remedy:
      "Quenwick keeps an untouched copy of each file the first time it saves into it, so it needs room for that. Free some space (or delete Quenwick's backups once you've checked the files) and retry.",
  },
  {
    id: 'tempfile',
    pattern: /temporary file already exists|_exiftool_tmp/i,
    cause: 'A save was interrupted earlier and left a temporary file behind.',
    remedy: 'In the file manager, delete the files ending in _exiftool_tmp beside these photos, then retry.',
  },
  {
    id: 'permission',
    pattern:
      /permission denied|operation not permitted|eacces|eperm|os error 13|os error 1\b|not permitted|access denied|error renaming|error creating|can't create|cannot create|error writing|can't write/i,
    cause: "Linux isn't letting Quenwick change files in this folder.",
    remedy:
      "Check that your user may write to this folder (the file manager's Properties › Permissions, or ls -l in a terminal) and change its owner or permissions if not, then retry. If the files came from someone else, ask for write access or copy them to a folder of your own.",
  },
  {
    id: 'busy',
    pattern: /resource busy|in use|locked|ebusy|text file busy/i,
    cause: 'Another app has the file open.',
    remedy: "Close darktable, digiKam, RawTherapee or an image viewer if they're showing these files, then retry.",
  },
  {
    id: 'damaged',
    pattern:
      /not a valid|corrupt|truncated|bad format|format error|unknown file type|unsupported|can't read|error reading|bad .* directory|maker ?notes? .* (?:bad|invalid)/i,
    cause: "ExifTool can't safely change this file: it looks damaged or is a format it can't write.",
    remedy:
      "Open it in another app to check it's all right. Quenwick leaves it untouched rather than risk it; its keywords still go into exports and the report.",
  },
  {
    id: 'notwritable',
    pattern: /doesn't exist or isn't writable|isn't writable|is not defined|not writable/i,
    cause: "This kind of file can't hold that information.",
    remedy: 'Nothing is lost: the file is left as it was. For video, the keywords go into the exports in the last step instead.',
  },
  {
    id: 'exiftool',
    pattern: /exiftool wasn't found|couldn't start exiftool|perl/i,
    cause: "Quenwick's copy of ExifTool couldn't start.",
    remedy: `Reinstall Quenwick from ${SITE_ADDRESS}download, then retry.`,
  },
  {
    id: 'unchanged',
    pattern: /didn't update this file|weren't updated|0 image files updated/i,
    cause: "ExifTool ran but didn't change the file, without saying why.",
    remedy: `Retry once. If it fails again, copy the list and send it with the job's diagnostics to ${SUPPORT_ADDRESS}.`,
  },
];

/** The diagnosis of one failure message: the first rule that matches the trimmed message, else "other". */
export function diagnose(message: string): Diagnosis {
  const m = message.trim();
  const rule = RULES.find((r) => r.pattern.test(m));
  if (rule) return { id: rule.id, cause: rule.cause, remedy: rule.remedy };
  return {
    id: 'other',
    cause: m ? `ExifTool said: ${m}` : 'Something went wrong without a message.',
    remedy: `Retry once. If it fails again, copy the list and send it to ${SUPPORT_ADDRESS}.`,
  };
}

export interface DiagnosisGroup extends Diagnosis {
  /** The id, or "other:" and the cause for messages no rule matched. */
  key: string;
  failures: FileProblem[];
}

/** The failures grouped by diagnosis, largest group first (groups of one size in the order first met). */
export function groupFailures(failures: readonly FileProblem[]): DiagnosisGroup[] {
  const groups = new Map<string, DiagnosisGroup>();
  for (const f of failures) {
    const d = diagnose(f.message);
    const key = d.id === 'other' ? `other:${d.cause}` : d.id;
    const g = groups.get(key);
    if (g) g.failures.push(f);
    else groups.set(key, { ...d, key, failures: [f] });
  }
  return [...groups.values()].sort((a, b) => b.failures.length - a.failures.length);
}

/** "Why: ", "Why all of them: " or "{k} {file|files}: " before a group's cause. */
export function groupLead(group: DiagnosisGroup, total: number): string {
  const k = group.failures.length;
  if (total === 1) return 'Why: ';
  if (k === total) return 'Why all of them: ';
  return `${k} ${k === 1 ? 'file' : 'files'}: `;
}

/** "Copy the list": one line per failure, path and message separated by a tab. */
export function failureListText(failures: readonly FileProblem[]): string {
  return failures.map((f) => `${f.path}\t${f.message}`).join('\n');
}
