#pragma once

class TMain_Fm;

namespace app {

// Whether the program may end now (Ctrl+X, "Выход", closing the frame). With
// nothing to lose it may at once. When a value typed or chosen in the editor
// is held neither by the controller nor by the last parameter file, the
// operator is asked first: "Да" runs the save command with those values and
// ends only once the file is written, "Нет" ends without it, "Отмена" stays.
// When values were written to the controller but not stored in its
// permanent memory, the operator is asked too: "Сохранить" stores them and
// closes the frame once they are stored, "Выйти" ends, "Отмена" stays.
bool MayEnd(TMain_Fm& Frame);

}  // namespace app
