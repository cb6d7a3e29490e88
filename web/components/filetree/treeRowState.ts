// What each row reads for itself: the active file, the selection, the entry being renamed and the
// folder a create row is open in. The tree hands it down once instead of through every row's
// props, so a click or a newly opened tab re-renders only the rows whose look changes, not every
// row of every open folder.
import { inject, provide, reactive, type InjectionKey } from 'vue'

export interface TreeRowState {
  readonly activePath: string
  readonly selectedPaths: ReadonlySet<string>
  readonly renamingPath: string
  readonly creatingPath: string
  readonly creatingType: 'file' | 'folder' | null
  readonly creatingName: string
  // Each create gets an input of its own, focused and undecided, even in the row of the last one.
  readonly creatingSeq: number
}

const TREE_ROW_STATE: InjectionKey<TreeRowState> = Symbol('tree-row-state')

const nothing: TreeRowState = reactive({
  activePath: '',
  selectedPaths: new Set<string>(),
  renamingPath: '',
  creatingPath: '',
  creatingType: null,
  creatingName: '',
  creatingSeq: 0,
})

export function provideTreeRowState(state: TreeRowState): void {
  provide(TREE_ROW_STATE, state)
}

export function useTreeRowState(): TreeRowState {
  return inject(TREE_ROW_STATE, nothing)
}
