// the controller program's variables
