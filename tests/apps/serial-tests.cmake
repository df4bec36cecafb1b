# Read by ctest after the discovered apps tests: a test that measures a process's own processor time
# runs with nothing else of the suite beside it, since the suite's other work would land in what it
# measures.
set_tests_properties(DedIdleProcessTest.AServerWithAMapSleepsBetweenTicsAndPackets PROPERTIES RUN_SERIAL TRUE)
