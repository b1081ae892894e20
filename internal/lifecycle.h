// What shut-down tells the code that ends the process.
#ifndef OV_INTERNAL_LIFECYCLE_H
#define OV_INTERNAL_LIFECYCLE_H

// The status to end the process with after Ov_Finalize: a successful status becomes 1 when
// standard output could not be written at shut-down (the failure was reported).
int _Ov_ExitStatus(int status);

// Writes out what standard output holds (sys.stdout when it is an open file object, then the
// C stream); a failure is reported on standard error and counts for _Ov_ExitStatus.
void _Ov_FlushStdout(void);
// Flushes the C stream only, to order output (before a traceback, say); a failure is shown
// at shut-down.
void _Ov_FlushCStdout(void);

#endif
