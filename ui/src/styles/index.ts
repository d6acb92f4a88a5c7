// The interface's one style sheet, loaded by both pages.
import './index.css';
