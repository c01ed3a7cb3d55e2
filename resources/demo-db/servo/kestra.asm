// the controller program's shared code
