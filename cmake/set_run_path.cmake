# cmake -DFILE=<ELF file> -DRUN_PATH=<run path> -P set_run_path.cmake: sets the file's run path in
# place (it must fit in the room the link left; see velto_run_path in Velto.cmake).
file(RPATH_SET FILE "${FILE}" NEW_RPATH "${RUN_PATH}")
