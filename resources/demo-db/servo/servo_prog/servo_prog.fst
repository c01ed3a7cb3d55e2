prog.ksl
prog_init.ksl
