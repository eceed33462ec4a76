// The export step's video half: the clip export records, time codes and every format the
// run writes live beside this file; the step's screen registers here when it lands.
export {};
