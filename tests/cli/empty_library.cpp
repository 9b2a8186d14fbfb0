// Nothing: built as a shared library that stands where the program looks
// for one it opens by name, to show what a library without its functions
// does to a run.
