// The small checks the bridge's readers make of the program's values before the page gets them.

export type Fields = Record<string, unknown>;

/** A JSON object (not an array, not null). */
export const isFields = (v: unknown): v is Fields => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A finite number. */
export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A list of texts, nothing else in it. */
export const isTexts = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');
