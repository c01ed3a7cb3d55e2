prog_init.ksl
