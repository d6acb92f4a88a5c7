// What a browser page shows once a newer page took its window over: only that, and it
// calls nothing.

import { Logo } from '../../launch/LogoMark';
import { OPEN_IN_ANOTHER_TAB } from '../../kit/texts';

export function ReplacedScreen() {
  return (
    <div className="vorn-recovery vorn-replaced bg-background" role="status">
      <div className="vorn-recovery-content">
        <Logo />
        <p className="text-muted-foreground">{OPEN_IN_ANOTHER_TAB}</p>
      </div>
    </div>
  );
}
